// morvane.sol.ast_ext: second-order extension of the formula model.
//
// Predicate and function variables (symbols that quantifiers bind) and the
// four quantifiers over them.  They are frozen dataclasses; the quantifiers
// derive from morvane.core.ast.Formula.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace {

// Calls Python's dataclasses.make_dataclass, which generates the constructor, repr and comparison
// from `fields`, a list of (name, type) pairs in constructor order.
nb::object make_record(nb::handle make_dataclass, const char *name, nb::list fields, nb::tuple bases,
                       const char *doc) {
    nb::dict ns;
    // Pickle finds a class by its module and name, so the class has to name the module it is
    // stored in.
    ns["__module__"] = "morvane.sol.ast_ext";
    ns["__doc__"] = doc;
    // Frozen together with the default field comparison also gives a hash built from the fields,
    // so equal records can serve as one dict key or set member.
    return make_dataclass(name, fields, nb::arg("bases") = bases, nb::arg("namespace") = ns,
                          nb::arg("frozen") = true);
}

}  // namespace

NB_MODULE(ast_ext, m) {
    m.doc() = "Second-order quantifiers and the predicate and function variables they bind.";
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::object make_dataclass = dataclasses.attr("make_dataclass");
    nb::object formula = nb::module_::import_("morvane.core.ast").attr("Formula");

    // Builds a new list per call, so the two variable classes share none. The types are
    // annotations only: a dataclass does not check the values it is given.
    auto var_fields = [] {
        nb::list f;
        f.append(nb::make_tuple("name", nb::handle((PyObject *)&PyUnicode_Type)));
        f.append(nb::make_tuple("index", nb::handle((PyObject *)&PyLong_Type)));
        f.append(nb::make_tuple("arity", nb::handle((PyObject *)&PyLong_Type)));
        return f;
    };
    // Empty bases: a variable is a plain record and not itself a Formula.
    m.attr("PredicateVariable") = make_record(make_dataclass, "PredicateVariable", var_fields(), nb::tuple(),
                                              "A predicate variable X_index of the given arity.");
    m.attr("FunctionVariable") = make_record(make_dataclass, "FunctionVariable", var_fields(), nb::tuple(),
                                             "A function variable F_index of the given arity.");

    const char *quantifiers[][2] = {
        {"ForallPred", "Universal quantification over a predicate variable."},
        {"ExistsPred", "Existential quantification over a predicate variable."},
        {"ForallFunc", "Universal quantification over a function variable."},
        {"ExistsFunc", "Existential quantification over a function variable."},
    };
    for (auto &q : quantifiers) {
        nb::list f;
        // Annotated as object, so the field's type does not say which kind of variable belongs to
        // which quantifier.
        f.append(nb::make_tuple("variable", nb::handle((PyObject *)&PyBaseObject_Type)));
        f.append(nb::make_tuple("body", formula));
        // q[0] is both the class name and the module attribute, and the two must agree for lookup
        // by name. Generated equality also compares classes, so ForallPred and ExistsPred with the
        // same fields differ.
        m.attr(q[0]) = make_record(make_dataclass, q[0], f, nb::make_tuple(formula), q[1]);
    }
}
