// morvane.constructive.tableau: signed tableaux over possible worlds for
// intuitionistic propositional logic, with countermodels.
//
// `Sign` is a string enumeration; `SignedFormula`, `TableauNode`,
// `TableauProofResult` and `_BranchState` are data classes made with the
// standard `dataclasses` facility; `TableauProofTree` and `TableauProver`
// plain classes made with `type`.  Their methods are native functions
// (the files of this folder, listed in objects.hpp); the expansion itself
// runs in the engine (constructive/tableau/expansion.hpp).
#include <nanobind/nanobind.h>

#include "bindings/constructive/tableau/branch_state.hpp"
#include "bindings/constructive/tableau/objects.hpp"
#include "bindings/constructive/tableau/prover.hpp"
#include "bindings/constructive/tableau/render.hpp"
#include "bindings/constructive/tableau/result.hpp"
#include "bindings/constructive/tableau/steps.hpp"
#include "constructive/tableau/options.hpp"
#include "kit/binding.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace tb = morvane::tableau;
using tb::S;

namespace {

// The module name given to the enumeration and to the classes made below.
constexpr const char *kModuleName = "morvane.constructive.tableau";

// A dataclass field whose default is made by calling `type`, so instances do not share one
// container. The standard dataclasses facility refuses a plain list, dict or set as a default.
nb::object default_factory(PyTypeObject *type) {
    nb::dict kwargs;
    kwargs["default_factory"] = nb::handle((PyObject *)type);
    return records::field(nb::borrow<nb::kwargs>(kwargs));
}

// Takes a new reference to a built-in type object, so that it can stand as a field's type next to
// the Python-level ones.
nb::object type_of(PyTypeObject *type) { return nb::borrow((PyObject *)type); }

}  // namespace

// Fills the shared table S and builds the classes in order of dependency: Sign and World before
// SignedFormula, that before TableauNode, and TableauProofTree before TableauProofResult. Later
// field types are read back from the module with m.attr, so a class must be set on it before the
// next one refers to it. An exception at any step makes the import fail.
NB_MODULE(tableau, m) {
    morvane::translate_memory_errors();
    m.doc() = "Signed tableaux over possible worlds for intuitionistic propositional logic: proofs, and "
              "countermodels for formulas that are not valid.";
    // Interned hands this table to its bridge, so no formula can be read without it. On null the
    // import ends with the Python error that is set.
    S.ast = morvane::ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    // Must run before the method lookup below, which reads the interned strings through their
    // slots in S.names.
    S.names.intern_all();
    // The imported names become attributes of this module. The code below reads Formula, World,
    // ZelvikModel, to_string and the falsum and verum constants back from there, so these imports
    // have to come first.
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    morvane::import_names(m, "morvane.constructive.zelvik", {"World", "ZelvikModel"});
    // Builder::message() calls this printer on the formula of a complementary clash.
    S.printer = morvane::keep(m.attr("to_string"));
    // Supplies the is_falsum, is_verum and is_atomic tests by which Interned::intern() sets the
    // flags of a leaf.
    S.common = morvane::common::import_common_api();
    if (!S.common) throw nb::python_error();
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.world_cls = morvane::keep(m.attr("World"));
    S.model_cls = morvane::keep(m.attr("ZelvikModel"));
    // PyModule_GetDict gives a borrowed reference, hence the keep.
    S.module_dict = morvane::keep(nb::handle(PyModule_GetDict(m.ptr())));
    // Names the fields in the order in which native code passes their values; the records set up
    // further down follow the same pattern.
    S.world.init(S.world_cls, {"id", "name"});
    {
        // A name's place in this list is its index in S.model_methods, so a new method has to go
        // in at the place its index gives. The entries are addresses of slots, and the strings
        // behind them are read in the loop.
        static PyObject *const *names[tb::N_MODEL_METHODS] = {
            &S.names.init, &S.names.add_world, &S.names.add_relation, &S.names.closure, &S.names.monotonicity,
            &S.names.add_valuation, &S.names.accessible_worlds, &S.names.evaluate};
        // The methods are looked up on the class once, at import. If ZelvikModel lacks one of
        // them, the lookup raises and the import fails here rather than in the middle of a proof.
        for (int i = 0; i < tb::N_MODEL_METHODS; ++i)
            S.model_methods[i] = morvane::keep(nb::handle(S.model_cls).attr(nb::handle(*names[i])));
    }
    // Indexed by Phase, so the order must match it. Builder::state() puts these tags first in the
    // tuples of applied_rules. They are coarser than the rule texts on nodes: the labels F_And_L
    // and F_And_R have two texts there, while the phase has the single tag F_And.
    static const char *const tags[tb::N_PHASES] = {"T_And", "F_Or",  "T_Not", "F_Imp", "F_Not",
                                                   "F_And", "T_Or", "T_Imp", "T_Iff", "F_Iff"};
    for (int i = 0; i < tb::N_PHASES; ++i) S.tags[i] = morvane::intern(tags[i]);
    // These words are the parameter names declared further down: `notation` of
    // SignedFormula.to_string, `root` of the tree, `target` and `premises` of prove, `state`,
    // `node` and `depth` of _expand_branch, and the two bounds of the prover. Renaming a parameter
    // means changing it in both places.
    S.kw_notation = morvane::keyword_names({"notation"});
    S.kw_root = morvane::keyword_names({"root"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});
    S.kw_expand = morvane::keyword_names({"state", "node", "depth"});
    S.kw_bounds = morvane::keyword_names({"max_depth", "max_worlds"});

    // Subscripting this object with a type, as in optional[str_type], gives the annotation
    // Optional[str] for the fields that may be None.
    nb::object optional = nb::module_::import_("typing").attr("Optional");
    nb::object formula = m.attr("Formula");
    nb::object int_type = type_of(&PyLong_Type), str_type = type_of(&PyUnicode_Type), bool_type = type_of(&PyBool_Type);

    // Sign
    nb::object sign = records::make_enum(kModuleName, "Sign", "The sign of a formula at a world: true or false.",
                                         {{"TRUE", nb::str("T")}, {"FALSE", nb::str("F")}},
                                         nb::module_::import_("enum").attr("StrEnum"));
    // The members are strings as well, so Sign.TRUE == "T" holds. StrEnum is part of the standard
    // enum module from Python 3.11 on, and without it the import fails.
    m.attr("Sign") = sign;
    // Builder puts these two members straight into the signed formulas it makes, without looking
    // them up on the class again.
    S.sign_true = morvane::keep(sign.attr("TRUE"));
    S.sign_false = morvane::keep(sign.attr("FALSE"));

    // SignedFormula
    {
        // The methods are gathered in a namespace first because the class is made from it in one
        // step.
        nb::dict ns;
        // The none() marks let None through nanobind's argument check. Without it the call would
        // be refused before the native function runs, and the function could not answer with an
        // error of its own.
        nb::object to_string = records::documented_method(
            "SignedFormula", "to_string",
            "The text \"<sign>(<formula>, <world name>)\": falsum and verum as \"_bot\" and \"_top\" (\"\\bot\" and\n"
            "\"\\top\" when `notation` is \"latex\"), every other formula by the printer in `notation`.\n"
            "Raises TypeError when `notation` is no str.",
            &tb::sf_to_string, "self"_a, nb::arg("notation").none() = "infix");
        // One function object goes both to S and into the class; making a second one for the class
        // would leave native code and Python callers with two different functions.
        S.sf_to_string = morvane::keep(to_string);
        ns["to_string"] = to_string;
        ns["__str__"] = records::documented_method("SignedFormula", "__str__", "The signed formula's to_string().",
                                                   &tb::sf_str, "self"_a);
        // Frozen because signed formulas are shared: Builder::signed_formula() gives nodes with
        // the same sign, formula and world one object, so a change made through one node would
        // show in the others.
        records::DataclassOptions frozen;
        frozen.frozen = true;
        nb::object cls = records::make_dataclass(
            kModuleName, "SignedFormula", "A formula signed true (forced) or false (not forced) at a world: `sign`, `formula`, `world`.",
            {{"sign", sign}, {"formula", formula}, {"world", nb::object(m.attr("World"))}}, ns, frozen);
        // Has to be set before TableauNode is made, whose signed_formula field reads it from the
        // module.
        m.attr("SignedFormula") = cls;
        S.signed_formula_cls = morvane::keep(cls);
        // The order in which Builder passes the values: sign, formula, world.
        S.signed_formula.init(cls, {"sign", "formula", "world"});
    }
    // TableauNode
    {
        const char *owner = "TableauNode";
        nb::dict ns;
        ns["is_leaf"] = records::documented_method(owner, "is_leaf", "Whether the node has no children.",
                                                   &tb::node_is_leaf, "self"_a);
        nb::object to_dict = records::documented_method(
            owner, "to_dict",
            "The node and its subtree as nested dictionaries: \"id\", \"signed_formula\" (its text or None),\n"
            "\"rule\", \"world\" (its name or None), \"is_closed\", \"clash_details\" and \"children\" (their\n"
            "dictionaries).",
            &tb::node_to_dict, "self"_a);
        // Called without arguments, the method treats its node as a last child under an empty
        // prefix. The two parameters let a caller place a subtree further in.
        nb::object to_string = records::documented_method(
            owner, "to_string",
            "The node and its subtree as an ASCII tree, one line a node: `prefix`, the connector (\"+-- \" for\n"
            "the last child, \"|-- \" otherwise), the rule, the signed formula, [CLOSED] or [OPEN] and the\n"
            "clash.  Raises TypeError when `prefix` is no str.",
            &tb::node_to_string, "self"_a, nb::arg("prefix").none() = "", nb::arg("is_last").none() = true);
        // Held in S as well as in the class, like SignedFormula.to_string above.
        S.node_to_dict = morvane::keep(to_dict);
        S.node_to_string = morvane::keep(to_string);
        ns["to_dict"] = to_dict;
        ns["to_string"] = to_string;
        ns["__str__"] = records::documented_method(owner, "__str__", "The node's to_string().", &tb::node_str, "self"_a);
        // The `id` is the one field without a default and must stand first, as a dataclass refuses
        // a field without a default after one that has it. The class is not frozen, because
        // Builder::tree() sets `signed_formula` and `children` after the node exists.
        nb::object cls = records::make_dataclass(
            kModuleName, owner,
            "A node of a tableau: its `id`, the signed formula it introduces, the rule that made it, the world\n"
            "it concerns, its `children`, whether every branch below it closed, and the clash that closed\n"
            "its branch there.",
            {{"id", int_type},
             {"signed_formula", nb::object(optional[m.attr("SignedFormula")]), nb::object(nb::none())},
             {"rule", str_type, nb::object(nb::str(""))},
             {"world", nb::object(optional[m.attr("World")]), nb::object(nb::none())},
             {"children", type_of(&PyList_Type), default_factory(&PyList_Type)},
             {"is_closed", bool_type, nb::object(nb::bool_(false))},
             {"clash_details", nb::object(optional[str_type]), nb::object(nb::none())}},
            ns);
        m.attr("TableauNode") = cls;
        S.node_cls = morvane::keep(cls);
        // Builder::tree() passes its seven values by position, so this order and the list there
        // must change together. It gives None for `children` and sets a fresh list afterwards, so
        // the field's default factory plays no part for those nodes.
        S.node.init(cls, {"id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"});
    }
    // TableauProofTree
    {
        const char *owner = "TableauProofTree";
        nb::dict ns;
        // A plain class gets no generated constructor, so the namespace has to bring its own
        // __init__. With none() a root of None reaches it too.
        ns["__init__"] = records::documented_method(owner, "__init__", "A tree over `root`, taken as it is.",
                                                    &tb::tree_init, "self"_a, nb::arg("root").none());
        ns["is_closed"] = records::documented_method(owner, "is_closed", "The root's is_closed.", &tb::tree_is_closed,
                                                     "self"_a);
        ns["get_depth"] = records::documented_method(
            owner, "get_depth", "The depth of the tree: a node without children has depth 1.", &tb::tree_depth, "self"_a);
        ns["get_size"] = records::documented_method(owner, "get_size", "The number of nodes.", &tb::tree_size, "self"_a);
        ns["to_dict"] = records::documented_method(
            owner, "to_dict", "{\"is_closed\", \"depth\", \"size\", \"tree\": the root's to_dict()}.", &tb::tree_to_dict,
            "self"_a);
        ns["to_string"] = records::documented_method(owner, "to_string",
                                                     "The root's ASCII rendering (TableauNode.to_string()).",
                                                     &tb::tree_to_string, "self"_a);
        ns["to_latex"] = records::documented_method(
            owner, "to_latex",
            "The tree as markup of the LaTeX forest package, signed formulas in LaTeX notation; a closed leaf\n"
            "is marked with \\times.",
            &tb::tree_to_latex, "self"_a);
        // The same native function serves both names, as to_string takes nothing but self here.
        // SignedFormula and TableauNode need a separate function for __str__, since their
        // to_string has further parameters.
        ns["__str__"] = records::documented_method(owner, "__str__", "The tree's to_string().", &tb::tree_to_string,
                                                   "self"_a);
        // The empty tuple means no base classes besides object.
        nb::object cls = records::make_class(kModuleName, owner, "A tableau, held by its `root` node.", nb::tuple(), ns);
        // Must be on the module before TableauProofResult is made, whose `tree` field names this
        // class.
        m.attr("TableauProofTree") = cls;
        S.tree_cls = morvane::keep(cls);
    }
    // TableauProofResult
    {
        const char *owner = "TableauProofResult";
        nb::dict ns;
        ns["to_dict"] = records::documented_method(
            owner, "to_dict",
            "{\"is_valid\", \"target\" and \"premises\" (the printer's texts), \"tree\" (its to_dict()),\n"
            "\"countermodel\" (its to_dict() or None)}.",
            &tb::result_to_dict, "self"_a);
        ns["to_string"] = records::documented_method(
            owner, "to_string",
            "A report of the proof: the target and premises, the status, the tree's size and depth, the tree,\n"
            "and the countermodel when there is one.",
            &tb::result_to_string, "self"_a);
        ns["__str__"] = records::documented_method(owner, "__str__", "The result's to_string().", &tb::result_to_string,
                                                   "self"_a);
        // The two fields without a default, `is_valid` and `tree`, come first, as a dataclass
        // requires. The default of `premises` is an empty tuple: being immutable, it can be shared
        // by all results and needs no factory.
        nb::object cls = records::make_dataclass(
            kModuleName, owner,
            "What a proof attempt gives: whether the target is valid, the tableau, the countermodel read off an\n"
            "open branch (None when valid or when a bound cut the search off), the target and the premises.\n"
            "\n"
            "is_valid false with a countermodel is a decision, \"not valid\": the model forces the premises and\n"
            "not the target at its root world (a quantified formula, an equality or an atom with arguments is\n"
            "one more atom to it).  is_valid false without a countermodel means \"unknown\": max_depth or\n"
            "max_worlds cut a branch off before it was saturated.",
            {{"is_valid", bool_type},
             {"tree", nb::object(m.attr("TableauProofTree"))},
             {"countermodel", nb::object(optional[m.attr("ZelvikModel")]), nb::object(nb::none())},
             {"target", nb::object(optional[formula]), nb::object(nb::none())},
             {"premises", type_of(&PyTuple_Type), nb::tuple()}},
            ns);
        m.attr("TableauProofResult") = cls;
        S.result_cls = morvane::keep(cls);
        // Values given to S.result must follow this order, which is also the order of the fields
        // above.
        S.result.init(cls, {"is_valid", "tree", "countermodel", "target", "premises"});
    }
    // _BranchState
    {
        const char *owner = "_BranchState";
        nb::dict ns;
        // The two sides of a branching rule each need containers of their own, or a formula added
        // on one side would show up on the other. Worlds and formulas themselves can be shared.
        ns["copy"] = records::documented_method(owner, "copy", "An independent copy: new containers, the same worlds and formulas.",
                                                &tb::state_copy, "self"_a);
        ns["add_world"] = records::documented_method(
            owner, "add_world", "Registers `world` on the branch (once): its own successor, empty formula sets.",
            &tb::state_add_world, "self"_a, nb::arg("world").none());
        ns["add_relation"] = records::documented_method(
            owner, "add_relation",
            "Makes `target` accessible from `source` and from every world below it, and signs the true\n"
            "formulas of those worlds true at `target`.",
            &tb::state_add_relation, "self"_a, nb::arg("source").none(), nb::arg("target").none());
        // Truth is handed on to the successors because, in intuitionistic possible-world models, a
        // formula forced at a world stays forced at the worlds accessible from it.
        ns["add_t_formula"] = records::documented_method(
            owner, "add_t_formula", "Signs `formula` true at `world` and at every successor of `world`.",
            &tb::state_add_t_formula, "self"_a, nb::arg("world").none(), nb::arg("formula").none());
        // Unlike a true formula, a false one stays at its own world: a formula not forced here may
        // still become forced at a later world.
        ns["add_f_formula"] = records::documented_method(owner, "add_f_formula", "Signs `formula` false at `world`.",
                                                         &tb::state_add_f_formula, "self"_a, nb::arg("world").none(),
                                                         nb::arg("formula").none());
        // The five fields have a factory each, so _BranchState() gives an empty branch whose
        // containers belong to it alone. The class stays mutable, since the add methods work on a
        // state in place.
        nb::object cls = records::make_dataclass(
            kModuleName, owner, "What one branch of a tableau knows: worlds, relation, signed formulas, rules applied.",
            {{"worlds", type_of(&PyList_Type), default_factory(&PyList_Type)},
             {"relations", type_of(&PyDict_Type), default_factory(&PyDict_Type)},
             {"t_formulas", type_of(&PyDict_Type), default_factory(&PyDict_Type)},
             {"f_formulas", type_of(&PyDict_Type), default_factory(&PyDict_Type)},
             {"applied_rules", type_of(&PySet_Type), default_factory(&PySet_Type)}},
            ns);
        m.attr("_BranchState") = cls;
        S.state_cls = morvane::keep(cls);
        // Builder::state() passes the worlds, the relation, the true formulas, the false formulas
        // and the applied rules in this order. The true and false dictionaries have the same
        // shape, so swapping them would raise no error and would quietly reverse the signs.
        S.state.init(cls, {"worlds", "relations", "t_formulas", "f_formulas", "applied_rules"});
    }
    // TableauProver
    {
        const char *owner = "TableauProver";
        nb::dict ns;
        // The default bounds come from the engine's options, the same constants that prove_tableau
        // uses below, so both ways in start with equal limits.
        ns["__init__"] = records::documented_method(
            owner, "__init__",
            "A prover with the bounds `max_depth` (of a branch, in nodes, the root at depth 1) and `max_worlds`\n"
            "(on one branch).  Numbers are cut toward zero and raised to 1; anything else raises TypeError.",
            &tb::prover_init, "self"_a, nb::arg("max_depth").none() = tb::options::kDefaultMaxDepth,
            nb::arg("max_worlds").none() = tb::options::kDefaultMaxWorlds);
        // This method and the next three are bound to variables first, because each goes to two
        // places: into S for native code and into the class namespace for Python.
        nb::object next_id = records::documented_method(
            owner, "_next_node_id", "Advances the node counter by one and returns it: the id of the next node.",
            &tb::next_node_id, "self"_a);
        nb::object clash = records::documented_method(
            owner, "_check_clash",
            "The first clash of a _BranchState, world by world: (world, formula, message) for falsum signed\n"
            "true, else verum signed false, else a formula signed both true and false there; None when the\n"
            "branch has none.",
            &tb::check_clash, "self"_a, nb::arg("state").none());
        nb::object extract = records::documented_method(
            owner, "_extract_countermodel",
            "The ZelvikModel of a _BranchState: its worlds, its relation (closed reflexively and\n"
            "transitively) and, at each world, the atoms other than falsum and verum signed true there.",
            &tb::extract_countermodel, "self"_a, nb::arg("state").none());
        // The depth is handed in by the caller, with the root at 1, so a direct call has to pass a
        // depth that fits the node's place in the tree. Otherwise the depth bound cuts in too
        // early or too late.
        nb::object expand = records::documented_method(
            owner, "_expand_branch",
            "Expands one branch below `node` (at `depth`, the root at 1): closes it on a clash, leaves it open\n"
            "at a bound or when no rule instance is left, otherwise applies the first rule instance not yet\n"
            "applied and expands the child (each side of a branching rule on its own copy of the state).\n"
            "Returns (True, None) when every branch below closed, else (False, the open branch's state).\n"
            "Raises TypeError when `depth` is no number.",
            &tb::expand_branch, "self"_a, nb::arg("state").none(), nb::arg("node").none(), nb::arg("depth").none());
        // The four native versions stay reachable through S even if a derived class or an
        // assignment replaces the methods of the same name.
        S.native_next_id = morvane::keep(next_id);
        S.native_check_clash = morvane::keep(clash);
        S.native_extract = morvane::keep(extract);
        S.native_expand = morvane::keep(expand);
        ns["_next_node_id"] = next_id;
        ns["_check_clash"] = clash;
        ns["_extract_countermodel"] = extract;
        // A missing countermodel is not a verdict by itself: it is None for a valid target and
        // also when a bound cut the branch off. Callers have to read it together with is_valid.
        ns["prove"] = records::documented_method(
            owner, "prove",
            "Expands the tableau of `target` signed false and the premises (a list or None) signed true at\n"
            "the world w0, and returns a TableauProofResult: valid when every branch closed, otherwise with\n"
            "the countermodel of the first open branch when it falsifies the target (None when a bound cut\n"
            "the branch off before it did).  Raises TypeError when `premises` is no list, MemoryError when the\n"
            "tableau would not fit in memory.",
            &tb::prove, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        ns["_expand_branch"] = expand;
        ns["is_valid"] = records::documented_method(
            owner, "is_valid", "Whether prove(target, premises) finds `target` valid.", &tb::is_valid, "self"_a,
            nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        // Gives the bare model, so None from here leaves open whether the target is valid or the
        // search was cut off; prove() keeps the two apart.
        ns["countermodel"] = records::documented_method(
            owner, "countermodel", "The countermodel of prove(target, premises): a ZelvikModel, or None.",
            &tb::countermodel, "self"_a, nb::arg("target").none(), nb::arg("premises").none() = nb::none());
        // Made as a plain class rather than a dataclass, so the bounds are set by its own
        // __init__, with no generated comparison or repr.
        nb::object cls = records::make_class(
            kModuleName, owner,
            "Signed tableau prover for intuitionistic propositional logic over possible worlds, with the\n"
            "bounds `max_depth` and `max_worlds` and the node counter `_node_counter`.",
            nb::tuple(), ns);
        m.attr("TableauProver") = cls;
        S.prover_cls = morvane::keep(cls);
    }

    // Takes the bounds next to the formula, so a single proof needs no prover object. Its first
    // parameter is called `formula`, where the method prove() calls it `target`, which matters for
    // calls by keyword.
    records::def(m, "prove_tableau",
                 "prove(formula, premises) of a new TableauProver(max_depth, max_worlds): a TableauProofResult.",
                 &tb::prove_tableau, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(),
                 nb::arg("max_depth").none() = tb::options::kDefaultMaxDepth,
                 nb::arg("max_worlds").none() = tb::options::kDefaultMaxWorlds);

    // Limits a star import to the public names, among them World, ZelvikModel, FALSUM and VERUM,
    // which come from other modules. The connective classes, to_string and _BranchState stay out
    // of the list but can still be reached as attributes of the module.
    nb::list all;
    for (const char *n : {"FALSUM", "VERUM", "Sign", "World", "SignedFormula", "ZelvikModel", "TableauNode",
                          "TableauProofTree", "TableauProofResult", "TableauProver", "prove_tableau"})
        all.append(n);
    m.attr("__all__") = all;
}
