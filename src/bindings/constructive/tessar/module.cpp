// morvane.constructive.tessar: the matrix prover for intuitionistic
// propositional logic.
//
// `prove` reads the normalised formulas once, builds the formula tree of
// each multiplicity natively (the matrix module's capsule and engine) and
// runs the mating search in the engine (constructive/tessar/search.hpp)
// without the interpreter lock; Python objects are made only for the proof
// found: the tree of its multiplicity, its connections and its
// substitution.  When a prover's `_search_mating`
// or `_find_connections_in_path` is not the one defined here (a subclass or
// an instance attribute replaced it), `prove` goes step by step instead:
// the native `_search_mating` does one level on the Python objects and hands
// the next level to `self._search_mating`, listing candidates through
// `self._find_connections_in_path`.
#include "bindings/constructive/tessar/prover.hpp"
#include "bindings/constructive/tessar/render.hpp"
#include "bindings/constructive/tessar/state.hpp"
#include "bindings/constructive/tessar/steps.hpp"
#include "kit/capsule.hpp"

using namespace morvane::tessar_module;
using morvane::records::documented_method;
using morvane::records::native_method;

// What None from either entry point means.
#define TESSAR_NONE                                                                                         \
    "None means \"no proof found at multiplicities 1 to max_multiplicity\": ~~(P | ~P) is None at 1\n"      \
    "and proved at 2.  The search has no step or time bound.  Where verum occurs anywhere (_top,\n"         \
    "q => _top, (_top => q) => q), a valid formula may get None at every multiplicity."

// Runs once at import, and the order of its steps matters: the names and the two native interfaces
// come first, then the imported Python objects, then the classes, whose fields and methods refer
// to them.
NB_MODULE(tessar, m) {
    morvane::translate_memory_errors();
    m.doc() = "The matrix prover for intuitionistic propositional logic: spanning matings whose prefixes unify "
              "admissibly, at increasing multiplicity.";
    // Interned before anything else, as later calls such as `__str__` and prove_tessar look
    // methods up by these objects.
    S.names.intern_all();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    // A null interface means that the import left a Python exception pending, which this throw
    // passes on, so the module fails to load.
    if (!S.px) throw nb::python_error();
    S.mx = morvane::import_api<mx::Api>("morvane.constructive.matrix", mx::kCapsule, mx::API_VERSION);
    if (!S.mx) throw nb::python_error();
    morvane::import_names(m, "morvane.constructive.common", {"FALSUM", "_is_falsum", "normalize_formula"});
    // These two tables serve twice, for the attributes set below and for `__all__` at the end; a
    // name added here appears in both.
    static const char *const prefix_names[] = {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix",
                                               "PrefixSubstitution", "unify_prefixes", "is_admissible"};
    static const char *const matrix_names[] = {"PositionType", "Position", "FormulaTree", "Connection"};
    // The very objects of the other module are shared, not copies, so a Prefix from here is an
    // instance of the class over there.
    for (const char *n : prefix_names) m.attr(n) = nb::module_::import_("morvane.constructive.prefix").attr(n);
    for (const char *n : matrix_names) m.attr(n) = nb::module_::import_("morvane.constructive.matrix").attr(n);
    morvane::import_names(m, "morvane.core.ast", {"Formula"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    // Taken from the module once, at import. Binding another function to `to_string` in the module
    // afterwards does not change what S.printer holds.
    S.printer = morvane::keep(m.attr("to_string"));
    S.normalize = morvane::keep(m.attr("normalize_formula"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.connection.init(nb::handle(S.mx->connection_cls), {"positive", "negative"});
    S.position.init(nb::handle(S.mx->position_cls),
                    {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"});
    S.kw_tree = morvane::keyword_names({"target", "premises", "multiplicity"});
    // These names must match the argument names given to `_search_mating` further down, in the
    // same order.
    S.kw_search = morvane::keyword_names({"tree", "remaining_paths", "current_connections", "current_subst"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});

    nb::object object_type = nb::borrow((PyObject *)&PyBaseObject_Type);
    const char *R = "TessarProofResult";
    nb::dict ns;
    ns["to_dict"] = documented_method(R, "to_dict",
        "A new dict: is_valid, the printed target and premises, the multiplicity, the connections' texts and the substitution's dict.", &result_to_dict, "self"_a);
    ns["to_string"] = documented_method(R, "to_string",
        "The report of the proof: target, premises, status, multiplicity, the spanning connections and the prefix substitution, one per line.", &result_to_string, "self"_a);
    // Calls `to_string` by attribute lookup instead of the native function, so a subclass that
    // overrides `to_string` changes str() as well.
    ns["__str__"] = native_method(R, "__str__", [](nb::handle self) {
        return check(PyObject_CallMethodNoArgs(self.ptr(), S.names.to_string));
    }, "self"_a);
    // The annotations use FormulaTree and PrefixSubstitution, so both must be in the module by
    // now.
    nb::object result = records::make_dataclass(
        kModuleName, R, "A matrix proof: the formula tree, the spanning mating, the substitution, the multiplicity.",
        {{"is_valid", nb::borrow((PyObject *)&PyBool_Type)}, {"tree", m.attr("FormulaTree")},
         {"connections", nb::borrow((PyObject *)&PyTuple_Type)}, {"substitution", m.attr("PrefixSubstitution")},
         {"multiplicity", nb::borrow((PyObject *)&PyLong_Type)}},
        ns);
    // Repeats the dataclass's fields in the same order; a field added to one list belongs in the
    // other at the same place.
    S.result.init(result, {"is_valid", "tree", "connections", "substitution", "multiplicity"});
    m.attr("TessarProofResult") = result;

    const char *P = "TessarProver";
    // A new dict, so that the methods of the result class do not end up in the prover class.
    ns = nb::dict();
    nb::dict annotations;
    annotations["max_multiplicity"] = nb::borrow((PyObject *)&PyLong_Type);
    ns["__annotations__"] = annotations;
    // `.none()` lets None through the argument conversion, so prover_init itself decides about it;
    // the same holds for the other arguments marked this way.
    ns["__init__"] = documented_method(P, "__init__",
        "A prover that tries multiplicities 1 to `max_multiplicity` (values below 1 count as 1).", &prover_init, "self"_a, nb::arg("max_multiplicity").none() = 3);
    ns["prove"] = documented_method(P, "prove",
        "A proof of `target` from `premises` (a list or None) by a spanning mating whose prefixes unify\n"
        "admissibly, at the first multiplicity that has one, or None.\n"
        "\n" TESSAR_NONE "\n"
        "\n"
        "MemoryError when a tree or its paths would not fit.", &prove, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
    nb::object find = native_method(P, "_find_connections_in_path", &find_connections, "self"_a, nb::arg("path").none());
    nb::object search = native_method(P, "_search_mating", &search_level, "self"_a, nb::arg("tree").none(),
                               nb::arg("remaining_paths").none(), nb::arg("current_connections").none(),
                               nb::arg("current_subst").none());
    // S keeps the same two objects that go into the class below. That identity is how a replaced
    // method can be told from the native one, so wrapping either again for the class would make an
    // untouched prover look replaced.
    S.native_find = morvane::keep(find);
    S.native_search = morvane::keep(search);
    ns["_find_connections_in_path"] = find;
    ns["_search_mating"] = search;
    nb::object prover = records::make_class(kModuleName, P, "The prefixed matrix (connection) prover.", nb::tuple(), ns);
    m.attr("TessarProver") = prover;

    // The lambda owns a reference to the class it was built with, so binding another object to
    // TessarProver in the module does not affect this function.
    records::def(m, "prove_tessar",
                 "Proves `formula` from `premises` (a list or None) by the matrix method with multiplicities\n"
                 "up to `max_multiplicity`: a TessarProofResult, or None.\n"
                 "\n" TESSAR_NONE,
                 [prover](nb::handle formula, nb::handle premises, nb::handle bound) {
                     nb::object p = prover(bound);
                     PyObject *args[] = {p.ptr(), formula.ptr(), premises.ptr()};
                     // The 1 counts just the prover as positional; the other two values are
                     // matched with S.kw_prove, so `formula` arrives as `target`. The offset flag
                     // allows the call to use the slot of args[0] for a moment, which is fine for
                     // a local array.
                     return check(PyObject_VectorcallMethod(S.names.prove, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_prove));
                 },
                 nb::arg("formula").none(), nb::arg("premises").none() = nb::none(), nb::arg("max_multiplicity").none() = 3);

    // Lists the shared names and the three defined here. Helpers such as to_string and FALSUM
    // remain attributes of the module, but a star import does not bring them in.
    nb::list all;
    for (const char *n : prefix_names) all.append(n);
    for (const char *n : matrix_names) all.append(n);
    for (const char *n : {"TessarProofResult", "TessarProver", "prove_tessar"}) all.append(n);
    m.attr("__all__") = all;
}
