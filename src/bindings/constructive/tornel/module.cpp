// morvane.constructive.tornel: the sequent prover for intuitionistic
// propositional logic (the contraction-free calculus G4ip).
//
// `Sequent` and `TornelProofNode` are frozen data classes made with the
// standard `dataclasses` facility; `TornelProofTree` and `TornelProver` are
// plain classes made with `type`.  Their methods are native functions:
// objects.hpp lists the files they live in.  This file binds the module.
//
// The search itself runs in the engine (src/native/src/constructive/tornel)
// on interned formulas; Python objects are made only for the proof it
// returns.  When a prover object's `_search` is not the native one (a
// subclass or an instance attribute replaced it), each call of the native
// `_search` does a single step and hands every premise to `self._search`, so
// the override sees every sequent of the search (steps.cpp).
#include <nanobind/nanobind.h>

#include "bindings/constructive/tornel/objects.hpp"
#include "bindings/constructive/tornel/prover.hpp"
#include "bindings/constructive/tornel/render.hpp"
#include "bindings/constructive/tornel/steps.hpp"
#include "kit/binding.hpp"
#include "kit/memory.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace tn = morvane::tornel;
using morvane::records::native_method;
using namespace morvane::tornel;

namespace {

// Passed to every make_dataclass and make_class call below, so the four classes are created under
// the full dotted name, while NB_MODULE itself takes the bare name tornel.
constexpr const char *kModuleName = "morvane.constructive.tornel";

// What None from either entry point means.
#define TORNEL_NONE                                                                                         \
    "None is a decision, \"not valid\", unless verum stands inside the left side of an implication\n"       \
    "(a negation and both sides of an equivalence count) in the target or a premise, as in\n"               \
    "(_top => q) => q: there it only means \"no proof found\".  The search has no bound; a quantified\n"    \
    "formula, an equality or an atom with arguments is one more atom to it."

}  // namespace

// The order of the steps is a chain of dependencies. The bound methods read S for attribute names,
// rule labels, keyword tuples and the common API, so S is filled before the classes are made.
// Sequent must exist before TornelProofNode, whose first field is typed with S.sequent.cls(). An
// exception on the way makes the import fail.
NB_MODULE(tornel, m) {
    morvane::translate_memory_errors();
    m.doc() = "Sequent prover for intuitionistic propositional logic (the contraction-free calculus G4ip).";
    tn::steps_ready();  // without a key, every step interns its own formulas

    nb::module_ ast_mod = nb::module_::import_("morvane.core.ast");
    S.ast = ast::import_ast_api();
    // nb::python_error takes over the pending Python error, so a null API pointer must come with
    // one set.
    if (!S.ast) throw nb::python_error();
    S.names.intern_all();
    nb::module_ parser = nb::module_::import_("morvane.core.parser");
    nb::module_ common = nb::module_::import_("morvane.constructive.common");
    nb::object formula = ast_mod.attr("Formula");
    morvane::import_names(m, "morvane.core.ast", {"Formula", "And", "Or", "Implies"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    // The printer is read back from m, so it has to follow the import of to_string just above.
    // formula_text calls this stored object; rebinding to_string in the module later does not
    // change how sequents print.
    S.printer = morvane::keep(m.attr("to_string"));
    // This list is used twice: the names are copied from common here and open __all__ at the end.
    // A name that common lacks raises during import.
    static const char *const shared[] = {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                                         "normalize_formula", "_formula_weight"};
    for (const char *name : shared) m.attr(name) = common.attr(name);
    S.common = morvane::common::import_common_api();
    if (!S.common) throw nb::python_error();

    // Labels are indexed by rule number. Proof nodes made by search_step carry these objects, and
    // is_axiom_label compares leaves with the same entries. N_RULES is no label: choose_rule
    // returns it when no rule is settled.
    for (int r = 0; r < tn::N_RULES; ++r) S.labels[r] = morvane::intern(tn::kRuleLabels[r]);
    // call() takes the tuple's length off the argument count. The printer gets {formula, notation}
    // with one name here, so 2 - 1 = 1 argument is positional; is_provable passes two values with
    // the two names of kw_prove, so none is. Names must stand in the order of the trailing values.
    S.kw_notation = morvane::keyword_names({"notation"});
    S.kw_tree = morvane::keyword_names({"root"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});

    nb::object field = nb::module_::import_("dataclasses").attr("field");
    nb::object tuple_type = nb::borrow((PyObject *)&PyTuple_Type);
    nb::object ellipsis = nb::borrow(Py_Ellipsis);
    records::DataclassOptions frozen;
    // Frozen instances refuse ordinary assignment, which is why sequent_post_init writes through
    // PyObject_GenericSetAttr.
    frozen.frozen = true;

    // Sequent
    {
        nb::dict ns;
        // The generated __init__ calls this once the fields are set. A tuple is left as it is;
        // another iterable, such as a list, is replaced by a tuple of its items.
        ns["__post_init__"] = native_method("Sequent", "__post_init__", &sequent_post_init, "self"_a);
        // The .none() on `notation` lets None through to check_str, which raises the TypeError.
        // With no antecedents the turnstile keeps its leading space, so falsum alone on the right
        // gives " ==> _bot".
        ns["to_string"] = records::documented_method(
            "Sequent", "to_string",
            "The sequent's text: the antecedents joined by \", \", the turnstile \" ==> \" (\" \\vdash \" when "
            "`notation` is \"latex\") and the succedent.  Falsum and verum read \"_bot\" and \"_top\" "
            "(\"\\bot\" and \"\\top\" in LaTeX); every other formula is printed by "
            "morvane.core.parser.to_string in `notation`.  Raises TypeError when `notation` is not exactly a str.",
            &sequent_to_string, "self"_a, nb::arg("notation").none() = "infix");
        ns["__str__"] = records::documented_method("Sequent", "__str__", "The sequent's to_string() in infix notation.",
                                                   &sequent_str, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, "Sequent", "An intuitionistic sequent: antecedent formulas and one succedent formula.",
            {{"antecedents", tuple_type[nb::make_tuple(formula, ellipsis)], field("default"_a = nb::tuple())},
             {"succedent", formula, field("default"_a = common.attr("FALSUM"))}},
            ns, frozen);
        m.attr("Sequent") = cls;
        // new_sequent hands over bare values, antecedents first and then the succedent, so these
        // names must keep that order.
        S.sequent.init(cls, {"antecedents", "succedent"});
    }
    // TornelProofNode
    {
        nb::dict ns;
        // Each premise is converted through its own to_dict attribute, so an override there is
        // honoured. A subproof shared by two premises is converted twice.
        ns["to_dict"] = records::documented_method(
            "TornelProofNode", "to_dict",
            "The node and its whole subtree as nested dicts: \"sequent\" (the sequent's infix text), \"rule\" and "
            "\"premises\" (a list of the premises' dicts).",
            &node_to_dict, "self"_a);
        // The premises' type names the class by a string because the class does not exist yet at
        // this point.
        nb::object cls = records::make_dataclass(
            kModuleName, "TornelProofNode",
            "One step of a derivation: the sequent it establishes, the rule applied and the premises' nodes.",
            {{"sequent", nb::borrow(S.sequent.cls())},
             {"rule", nb::borrow((PyObject *)&PyUnicode_Type)},
             {"premises", tuple_type[nb::make_tuple(nb::str("TornelProofNode"), ellipsis)],
              field("default"_a = nb::tuple())}},
            ns, frozen);
        m.attr("TornelProofNode") = cls;
        S.node.init(cls, {"sequent", "rule", "premises"});
    }

    // TornelProofTree
    {
        const char *owner = "TornelProofTree";
        nb::dict ns;
        ns["__init__"] = records::documented_method(
            owner, "__init__", "A tree held by `root`, stored as it is.",
            [](nb::handle self, nb::handle root) {
                // Nothing is checked here: an unsuitable root fails only when a measure or
                // rendering reads its attributes. Those read `root` afresh each time, so assigning
                // a new one takes effect at once.
                if (PyObject_SetAttr(self.ptr(), S.names.root, root.ptr()) < 0) throw nb::python_error();
            },
            "self"_a, nb::arg("root").none());
        // One more than the highest premise: premises of heights 1 and 2 give 2 + 1 = 3.
        ns["depth"] = records::property(
            nb::cpp_function([](nb::handle self) { return tree_depth(tree_root(self)); }, nb::name("depth"), "self"_a),
            "Height of the tree: a leaf has height 1.");
        // Nodes are counted by occurrence: a node whose two premises are the same leaf object has
        // size 3.
        ns["size"] = records::property(
            nb::cpp_function([](nb::handle self) { return tree_size(tree_root(self)); }, nb::name("size"), "self"_a),
            "Number of nodes.");
        // The walk stops at the first leaf with another label. Labels of inner nodes are not
        // looked at, nor is any sequent.
        ns["is_valid"] = records::documented_method(
            owner, "is_valid", "Whether every leaf carries an axiom label: \"Ax\", \"L_Bot\" or \"R_Top\".",
            [](nb::handle self) { return tree_valid(tree_root(self)); }, "self"_a);
        // The root's line has no branch mark, and each level further down adds four characters of
        // prefix. The size estimate uses this: a subproof of 3 lines and 50 characters adds 50 + 4
        // * 3 = 62 to its parent's.
        ns["to_ascii"] = records::documented_method(
            owner, "to_ascii",
            "The tree as indented text, one line \"[rule] sequent\" a node, premises below their conclusion.  "
            "Raises MemoryError when the text does not fit in memory.",
            &tree_to_ascii, "self"_a);
        // Bussproofs commands take their premises from what was written before them, hence the
        // premises-first order. A leaf writes an empty AxiomC and then infers its sequent with
        // UnaryInfC.
        ns["to_latex"] = records::documented_method(
            owner, "to_latex",
            "The tree as a bussproofs prooftree environment, premises before their conclusion.  Raises MemoryError "
            "when the text does not fit in memory.",
            &tree_to_latex, "self"_a);
        // The measures are computed from the root directly, not through self.depth or self.size,
        // so a subclass that overrides those does not change the dict.
        ns["to_dict"] = records::documented_method(
            owner, "to_dict", "A dict with the keys \"root\" (the root's to_dict()), \"depth\", \"size\" and \"is_valid\".",
            &tree_to_dict, "self"_a);
        ns["__str__"] = records::documented_method(
            owner, "__str__", "The tree's to_ascii().",
            [](nb::handle self) { return call_method(self, S.names.to_ascii); }, "self"_a);
        nb::object cls = records::make_class(kModuleName, owner,
                                             "A derivation found by the sequent prover, held by its root node.",
                                             nb::tuple(), ns);
        m.attr("TornelProofTree") = cls;
        // prove() wraps the root node with this stored class, whatever the module attribute is
        // later bound to.
        S.tree_cls = morvane::keep(cls);
    }
    // TornelProver
    {
        const char *owner = "TornelProver";
        nb::dict ns;
        ns["prove"] = records::documented_method(
            owner, "prove",
            "A TornelProofTree deriving `target` from `premises` (a list of formulas or None), both\n"
            "normalised first, or None when there is no derivation.\n"
            "\n" TORNEL_NONE "\n"
            "\n"
            "Raises TypeError when `premises` is neither a list nor None, RecursionError when the formulas\n"
            "are too deep, MemoryError when the search does not fit in memory.",
            &prove, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        // The call goes through the `prove` attribute with keywords only, so an override of prove
        // must accept the names target and premises.
        ns["is_provable"] = records::documented_method(
            owner, "is_provable", "Whether self.prove(target=target, premises=premises) finds a tree.",
            &is_provable, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        nb::object search = records::documented_method(
            owner, "_search",
            "The TornelProofNode deriving the Sequent `seq`, or None.  A subclass that replaces it sees every "
            "sequent of the search: each call then takes one step and hands every premise to self._search.",
            [](nb::handle self, nb::handle seq) {
                // An override that calls back into this method lands in search_step, because
                // self._search is no longer the native one. Going to the engine there would hide
                // all the sequents above from the override.
                return uses_native_search(self) ? engine_search(seq) : search_step(self, seq);
            },
            "self"_a, nb::arg("seq").none());
        // The same object goes into S and into the class, since uses_native_search tests
        // self._search against the one in S.
        S.native_search = morvane::keep(search);
        ns["_search"] = search;
        nb::object cls = records::make_class(
            kModuleName, owner, "Backward proof search in the contraction-free sequent calculus G4ip.", nb::tuple(), ns);
        m.attr("TornelProver") = cls;
    }

    // The null self makes prove() go straight to the engine: no prover object is made, and a
    // replaced _search is not consulted.
    records::def(
        m, "prove_tornel",
        "TornelProver().prove(target=formula, premises=premises): a TornelProofTree, or None when there\n"
        "is no derivation.\n"
        "\n" TORNEL_NONE,
        [](nb::handle formula, nb::handle premises) { return prove(nb::handle(), formula, premises); },
        nb::arg("formula").none(), nb::arg("premises").none() = nb::none());

    // The names brought in from the ast and parser modules, such as Formula and to_string, are
    // module attributes but stay out of __all__.
    nb::list all;
    for (const char *name : shared) all.append(name);
    for (const char *name : {"Sequent", "TornelProofNode", "TornelProofTree", "TornelProver", "prove_tornel"})
        all.append(name);
    m.attr("__all__") = all;
}
