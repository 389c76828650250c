// morvane.constructive.zelvik: finite possible-worlds models for
// intuitionistic propositional logic.
//
// `World` is a frozen, slotted data class made with the standard
// `dataclasses` facility; `ZelvikModel` a plain class made with `type`.
// Their methods are native functions: construction and upkeep in
// model.cpp, forcing in forcing.cpp, the renderings in render.cpp.
#include <nanobind/nanobind.h>

#include "bindings/constructive/zelvik/forcing.hpp"
#include "bindings/constructive/zelvik/model.hpp"
#include "bindings/constructive/zelvik/render.hpp"
#include "kit/binding.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace zv = morvane::zelvik;
using zv::S;

namespace {

// Handed to both class makers below, so that the two classes name the same home module.
constexpr const char *kModuleName = "morvane.constructive.zelvik";

}  // namespace

// The order matters here: the shared state `S` is filled first, then the classes are made from
// finished namespaces, and the export list comes last. A failure at any step raises and the import
// fails.
NB_MODULE(zelvik, m) {
    morvane::translate_memory_errors();
    m.doc() = "Finite possible-worlds models (W, <=, V) for intuitionistic propositional logic: worlds, a "
              "reflexive-transitive accessibility relation, monotone valuations and forcing.";
    // A null result comes with a Python error already set, which `python_error` picks up and
    // carries on to the importer.
    S.ast = morvane::ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    // The native methods reach each attribute through these interned names, so they must exist
    // before any model method can run.
    S.names.intern_all();
    // The imported names become attributes of this module as well, but they stay out of `__all__`,
    // so a star import does not bring them along.
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    S.common = morvane::common::import_common_api();
    if (!S.common) throw nb::python_error();
    // Takes the printer from the module attribute set by the import above, so it must come after
    // it. The renderings then use this reference, and rebinding `to_string` in the module later
    // does not affect them.
    S.printer = morvane::keep(m.attr("to_string"));

    // World
    {
        nb::dict ns;
        ns["__str__"] = records::documented_method("World", "__str__", "The world's name.", &zv::world_str, "self"_a);
        // A `__repr__` present in the class body is kept by `dataclasses`, which would otherwise
        // generate one that quotes the name.
        ns["__repr__"] = records::documented_method("World", "__repr__", "World(id=<id>, name=<name>), the name unquoted.",
                                                    &zv::world_repr, "self"_a);
        records::DataclassOptions options;
        // Worlds serve as dictionary keys and set members, so their fields must not change once
        // hashed. Two records with the same id and name are equal and reach the same entries of a
        // model.
        options.frozen = true;
        options.slots = true;
        // The field types are annotations only: `dataclasses` does not check the values given for
        // `id` and `name`.
        m.attr("World") = records::make_dataclass(
            kModuleName, "World", "A possible world: an identifier `id` and the `name` it is shown by; compared and hashed by both.",
            {{"id", nb::borrow((PyObject *)&PyLong_Type)}, {"name", nb::borrow((PyObject *)&PyUnicode_Type)}}, ns,
            options);
    }
    // ZelvikModel
    {
        const char *owner = "ZelvikModel";
        nb::dict ns;
        // The defaults of None give a model with three empty containers; `init` itself tests the
        // types of what is passed.
        ns["__init__"] = records::documented_method(
            owner, "__init__",
            "A model holding copies of the given containers: `worlds` a list (or None), `relations` and\n"
            "`valuations` dictionaries (or None) whose values become new sets.  Nothing is closed or\n"
            "propagated until the next add_relation.  Raises TypeError for a container of another type.",
            &zv::init, "self"_a, nb::arg("worlds").none() = nb::none(), nb::arg("relations").none() = nb::none(),
            nb::arg("valuations").none() = nb::none());
        // `.none()` lets None through as an argument, here and below, so None can stand as a world
        // like any other hashable value.
        ns["add_world"] = records::documented_method(
            owner, "add_world",
            "Registers `world`: it is appended to `worlds` once, becomes its own successor and gets a\n"
            "valuation set (an existing one is kept).  Returns None.",
            &zv::add_world, "self"_a, nb::arg("world").none());
        // At run time this calls `add_world` and the two underscored methods by name on the
        // object, so those entries must keep the names listed in `ZELVIK_NAMES`.
        ns["add_relation"] = records::documented_method(
            owner, "add_relation",
            "Makes `target` accessible from `source` (registering both worlds), then closes the relation\n"
            "reflexively and transitively and propagates every valuation upward along it.  Returns None.",
            &zv::add_relation, "self"_a, nb::arg("source").none(), nb::arg("target").none());
        // In the namespace, and not just a C++ helper, so that a derived class can replace it and
        // `add_relation` picks up the replacement.
        ns["_compute_transitive_closure"] = records::documented_method(
            owner, "_compute_transitive_closure",
            "Closes `relations` over `worlds`: every world becomes its own successor and every successor\n"
            "of a successor a successor.  Returns None.",
            &zv::compute_transitive_closure, "self"_a);
        ns["_enforce_monotonicity"] = records::documented_method(
            owner, "_enforce_monotonicity",
            "Propagates every formula of V(u) to the valuations of all successors of u, until nothing\n"
            "changes.  Returns None.",
            &zv::enforce_monotonicity, "self"_a);
        // Unlike `add_relation` this does not run the closure, so "accessible now" means what the
        // successor set holds at the time of the call.
        ns["add_valuation"] = records::documented_method(
            owner, "add_valuation",
            "Makes `formula` true at `world` (registering the world) and at every world accessible from it\n"
            "now.  The formula is taken as it is, atomic or not.  Returns None.",
            &zv::add_valuation, "self"_a, nb::arg("world").none(), nb::arg("formula").none());
        ns["is_accessible"] = records::documented_method(
            owner, "is_accessible",
            "Whether `target` is a successor of `source`; False when `source` has no entry in `relations`.",
            &zv::is_accessible, "self"_a, nb::arg("source").none(), nb::arg("target").none());
        // Held in a variable because the same method object is needed twice: in the class and in
        // `S`.
        nb::object accessible = records::documented_method(
            owner, "accessible_worlds",
            "A new set of the successors of `world`: the worlds accessible from it, itself included once\n"
            "registered; {world} for a world without an entry in `relations`.",
            &zv::accessible_worlds, "self"_a, nb::arg("world").none());
        nb::object evaluate = records::documented_method(
            owner, "evaluate",
            "Whether `world` forces `formula`: falsum never, verum always, an atom when it is in V(world);\n"
            "a conjunction or disjunction by its sides at `world`; a negation, implication or equivalence\n"
            "by its parts at every world accessible from `world`.  Any world is accepted: one the model\n"
            "does not know sees only itself and has an empty valuation.  Returns a bool.\n\n"
            "Raises RecursionError for formulas nested deeper than the stack allows.",
            &zv::evaluate, "self"_a, nb::arg("formula").none(), nb::arg("world").none());
        // `evaluate` compares a model's methods with these two to see whether either was
        // redefined. They must be the very objects put into the class below; a separately made
        // wrapper would look like an override and send each call down the step-by-step path.
        S.native_accessible = morvane::keep(accessible);
        S.native_evaluate = morvane::keep(evaluate);
        ns["accessible_worlds"] = accessible;
        ns["evaluate"] = evaluate;
        // Worlds are shown by their `name` attribute here and in `to_string`, so these two need
        // worlds that have one, while the other methods take any hashable value.
        ns["to_dict"] = records::documented_method(
            owner, "to_dict",
            "The model as plain values: {\"worlds\": the names in order, \"relations\": each name to the sorted\n"
            "names of its successors, \"valuations\": each name to the sorted printer texts of V(w)}.",
            &zv::to_dict, "self"_a);
        ns["to_string"] = records::documented_method(
            owner, "to_string",
            "The model as lines of text: its worlds, each world's successors and each world's valuation.",
            &zv::to_string, "self"_a);
        // Bound to the same native function as `to_string`, so `str()` does not go through a
        // `to_string` redefined in a derived class.
        ns["__str__"] = records::documented_method(owner, "__str__", "The model's to_string().", &zv::to_string,
                                                   "self"_a);
        // The empty tuple means no bases besides `object`. The namespace must be complete by now,
        // since the class is built from it.
        m.attr("ZelvikModel") = records::make_class(
            kModuleName, owner,
            "A finite possible-worlds model (W, <=, V) for intuitionistic propositional logic: `worlds` (a list),\n"
            "`relations` (each world to the set of its successors, kept reflexive and transitive) and\n"
            "`valuations` (each world to the set of formulas true at it, kept monotone along the relation).",
            nb::tuple(), ns);
    }

    // Limits a star import to the two classes defined here.
    nb::list all;
    for (const char *n : {"World", "ZelvikModel"}) all.append(n);
    m.attr("__all__") = all;
}
