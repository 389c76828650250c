// morvane.constructive.zelvik: finite possible-worlds models for
// intuitionistic propositional logic.
//
// `World` is a frozen, slotted data class made with the standard
// `dataclasses` facility; `ZelvikModel` a plain class made with `type`.
// Their methods are native functions (constructive/zelvik/model.hpp).
#include <nanobind/nanobind.h>

#include "bindings/constructive/zelvik/model.hpp"
#include "kit/binding.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace zv = morvane::zelvik;
using zv::S;

namespace {

constexpr const char *kModuleName = "morvane.constructive.zelvik";

}  // namespace

NB_MODULE(zelvik, m) {
    morvane::translate_memory_errors();
    m.doc() = "Finite possible-worlds models (W, <=, V) for intuitionistic propositional logic: worlds, a "
              "reflexive-transitive accessibility relation, monotone valuations and forcing.";
    S.ast = morvane::ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.names.intern_all();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.is_verum = morvane::keep(m.attr("_is_verum"));
    S.is_atomic = morvane::keep(m.attr("_is_atomic"));
    S.printer = morvane::keep(m.attr("to_string"));

    // World
    {
        nb::dict ns;
        ns["__str__"] = records::native_method("World", "__str__", &zv::world_str, "self"_a);
        ns["__repr__"] = records::native_method("World", "__repr__", &zv::world_repr, "self"_a);
        records::DataclassOptions options;
        options.frozen = true;
        options.slots = true;
        m.attr("World") = records::make_dataclass(
            kModuleName, "World", "A possible world: an identifier and the name it is shown by.",
            {{"id", nb::borrow((PyObject *)&PyLong_Type)}, {"name", nb::borrow((PyObject *)&PyUnicode_Type)}}, ns,
            options);
    }
    // ZelvikModel
    {
        const char *owner = "ZelvikModel";
        nb::dict ns;
        ns["__init__"] = records::native_method(owner, "__init__", &zv::init, "self"_a, nb::arg("worlds").none() = nb::none(),
                                nb::arg("relations").none() = nb::none(), nb::arg("valuations").none() = nb::none());
        ns["add_world"] = records::native_method(owner, "add_world", &zv::add_world, "self"_a, nb::arg("world").none());
        ns["add_relation"] = records::native_method(owner, "add_relation", &zv::add_relation, "self"_a, nb::arg("source").none(),
                                    nb::arg("target").none());
        ns["_compute_transitive_closure"] =
            records::native_method(owner, "_compute_transitive_closure", &zv::compute_transitive_closure, "self"_a);
        ns["_enforce_monotonicity"] = records::native_method(owner, "_enforce_monotonicity", &zv::enforce_monotonicity, "self"_a);
        ns["add_valuation"] = records::native_method(owner, "add_valuation", &zv::add_valuation, "self"_a, nb::arg("world").none(),
                                     nb::arg("formula").none());
        ns["is_accessible"] = records::native_method(owner, "is_accessible", &zv::is_accessible, "self"_a, nb::arg("source").none(),
                                     nb::arg("target").none());
        nb::object accessible = records::native_method(owner, "accessible_worlds", &zv::accessible_worlds, "self"_a,
                                       nb::arg("world").none());
        nb::object evaluate = records::native_method(owner, "evaluate", &zv::evaluate, "self"_a, nb::arg("formula").none(),
                                     nb::arg("world").none());
        S.native_accessible = morvane::keep(accessible);
        S.native_evaluate = morvane::keep(evaluate);
        ns["accessible_worlds"] = accessible;
        ns["evaluate"] = evaluate;
        ns["to_dict"] = records::native_method(owner, "to_dict", &zv::to_dict, "self"_a);
        ns["to_string"] = records::native_method(owner, "to_string", &zv::to_string, "self"_a);
        ns["__str__"] = records::native_method(owner, "__str__", &zv::to_string, "self"_a);
        m.attr("ZelvikModel") = records::make_class(
            kModuleName, owner,
            "A finite possible-worlds model: worlds, accessibility kept reflexive and transitive, valuations "
            "kept monotone.",
            nb::tuple(), ns);
    }

    nb::list all;
    for (const char *n : {"World", "ZelvikModel"}) all.append(n);
    m.attr("__all__") = all;
}
