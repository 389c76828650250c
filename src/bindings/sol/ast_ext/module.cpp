// morvane.sol.ast_ext: second-order extension of the formula model.
//
// Predicate and function variables (symbols that quantifiers bind) and the
// four quantifiers over them.  They are frozen dataclasses; the quantifiers
// derive from morvane.core.ast.Formula.
#include <nanobind/nanobind.h>

#include "kit/records.hpp"
#include "kit/nothrow.hpp"

namespace nb = nanobind;
namespace records = morvane::records;

namespace {

// The last part has to match the name given to NB_MODULE, by which Python finds the module's init
// function.
constexpr const char *kModuleName = "morvane.sol.ast_ext";

}  // namespace

NB_MODULE(ast_ext, m) {
    morvane::translate_memory_errors();
    m.doc() = "Second-order quantifiers and the predicate and function variables they bind.";
    // Fetched before any class is made, since the quantifiers need it both as base class and as
    // the type of `body`. If the import raises, importing this module fails too.
    nb::object formula = nb::module_::import_("morvane.core.ast").attr("Formula");
    // Plain handles hold no reference; these built-in types outlive the module's setup.
    nb::handle str_type((PyObject *)&PyUnicode_Type), int_type((PyObject *)&PyLong_Type),
        object_type((PyObject *)&PyBaseObject_Type);
    // One options object serves all the classes below; only `frozen` departs from its defaults.
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // Both variable classes take this same field list, in the order name, index, arity. nb::borrow
    // adds the reference that each owning field gives back when the vector is destroyed.
    const std::vector<records::Field> var_fields = {
        {"name", nb::borrow(str_type)}, {"index", nb::borrow(int_type)}, {"arity", nb::borrow(int_type)}};
    m.attr("PredicateVariable") = records::make_dataclass(kModuleName, "PredicateVariable",
                                                          "A predicate variable X_index of the given arity.",
                                                          var_fields, nb::dict(), frozen);
    m.attr("FunctionVariable") = records::make_dataclass(kModuleName, "FunctionVariable",
                                                         "A function variable F_index of the given arity.",
                                                         var_fields, nb::dict(), frozen);

    // Each row is a class name and its docstring. The engine's State has its second_order slots in
    // this same order.
    const char *quantifiers[][2] = {
        {"ForallPred", "Universal quantification over a predicate variable."},
        {"ExistsPred", "Existential quantification over a predicate variable."},
        {"ForallFunc", "Universal quantification over a function variable."},
        {"ExistsFunc", "Existential quantification over a function variable."},
    };
    // Unlike the variables, these pass a bases tuple, which makes each one a Formula, so a
    // quantifier can be the body of another. The name in q[0] serves as class name and module
    // attribute alike.
    for (auto &q : quantifiers)
        m.attr(q[0]) = records::make_dataclass(kModuleName, q[0], q[1],
                                               {{"variable", nb::borrow(object_type)}, {"body", formula}}, nb::dict(),
                                               frozen, nb::make_tuple(formula));
}
