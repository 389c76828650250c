// morvane.constructive.tableau: signed tableaux over possible worlds for
// intuitionistic propositional logic, with countermodels.
//
// `Sign` is a string enumeration; `SignedFormula`, `TableauNode`,
// `TableauProofResult` and `_BranchState` are data classes made with the
// standard `dataclasses` facility; `TableauProofTree` and `TableauProver`
// plain classes made with `type`.  Their methods are native functions
// (constructive/tableau/python.hpp); the expansion itself runs in the engine
// (constructive/tableau/expansion.hpp).
#include <nanobind/nanobind.h>

#include "bindings/constructive/tableau/objects.hpp"
#include "kit/binding.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace tb = morvane::tableau;
using tb::S;

namespace {

constexpr const char *kModuleName = "morvane.constructive.tableau";

nb::object default_factory(PyTypeObject *type) {
    nb::dict kwargs;
    kwargs["default_factory"] = nb::handle((PyObject *)type);
    return records::field(nb::borrow<nb::kwargs>(kwargs));
}

nb::object type_of(PyTypeObject *type) { return nb::borrow((PyObject *)type); }

}  // namespace

NB_MODULE(tableau, m) {
    morvane::translate_memory_errors();
    m.doc() = "Signed tableaux over possible worlds for intuitionistic propositional logic: proofs, and "
              "countermodels for formulas that are not valid.";
    S.ast = morvane::ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.names.intern_all();
    morvane::import_names(m, "morvane.core.ast", {"Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"});
    morvane::import_names(m, "morvane.constructive.zelvik", {"World", "ZelvikModel"});
    S.printer = morvane::keep(m.attr("to_string"));
    S.is_falsum = morvane::keep(m.attr("_is_falsum"));
    S.is_verum = morvane::keep(m.attr("_is_verum"));
    S.is_atomic = morvane::keep(m.attr("_is_atomic"));
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.world_cls = morvane::keep(m.attr("World"));
    S.model_cls = morvane::keep(m.attr("ZelvikModel"));
    S.module_dict = morvane::keep(nb::handle(PyModule_GetDict(m.ptr())));
    S.world.init(S.world_cls, {"id", "name"});
    {
        static PyObject *const *names[tb::N_MODEL_METHODS] = {
            &S.names.init, &S.names.add_world, &S.names.add_relation, &S.names.closure, &S.names.monotonicity,
            &S.names.add_valuation, &S.names.accessible_worlds, &S.names.evaluate};
        for (int i = 0; i < tb::N_MODEL_METHODS; ++i)
            S.model_methods[i] = morvane::keep(nb::handle(S.model_cls).attr(nb::handle(*names[i])));
    }
    static const char *const tags[tb::N_PHASES] = {"T_And", "F_Or",  "T_Not", "F_Imp", "F_Not",
                                                   "F_And", "T_Or", "T_Imp", "T_Iff", "F_Iff"};
    for (int i = 0; i < tb::N_PHASES; ++i) S.tags[i] = morvane::intern(tags[i]);
    S.kw_notation = morvane::keyword_names({"notation"});
    S.kw_root = morvane::keyword_names({"root"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});
    S.kw_expand = morvane::keyword_names({"state", "node", "depth"});
    S.kw_bounds = morvane::keyword_names({"max_depth", "max_worlds"});

    nb::object optional = nb::module_::import_("typing").attr("Optional");
    nb::object formula = m.attr("Formula");
    nb::object int_type = type_of(&PyLong_Type), str_type = type_of(&PyUnicode_Type), bool_type = type_of(&PyBool_Type);

    // Sign
    nb::object sign = records::make_enum(kModuleName, "Sign", "The sign of a formula at a world: true or false.",
                                         {{"TRUE", nb::str("T")}, {"FALSE", nb::str("F")}},
                                         nb::module_::import_("enum").attr("StrEnum"));
    m.attr("Sign") = sign;
    S.sign_true = morvane::keep(sign.attr("TRUE"));
    S.sign_false = morvane::keep(sign.attr("FALSE"));

    // SignedFormula
    {
        nb::dict ns;
        nb::object to_string = records::native_method("SignedFormula", "to_string", &tb::sf_to_string, "self"_a,
                                       nb::arg("notation").none() = "infix");
        S.sf_to_string = morvane::keep(to_string);
        ns["to_string"] = to_string;
        ns["__str__"] = records::native_method("SignedFormula", "__str__", &tb::sf_str, "self"_a);
        records::DataclassOptions frozen;
        frozen.frozen = true;
        nb::object cls = records::make_dataclass(
            kModuleName, "SignedFormula", "A formula signed true or false at a world.",
            {{"sign", sign}, {"formula", formula}, {"world", nb::object(m.attr("World"))}}, ns, frozen);
        m.attr("SignedFormula") = cls;
        S.signed_formula_cls = morvane::keep(cls);
        S.signed_formula.init(cls, {"sign", "formula", "world"});
    }
    // TableauNode
    {
        const char *owner = "TableauNode";
        nb::dict ns;
        ns["is_leaf"] = records::native_method(owner, "is_leaf", &tb::node_is_leaf, "self"_a);
        nb::object to_dict = records::native_method(owner, "to_dict", &tb::node_to_dict, "self"_a);
        nb::object to_string = records::native_method(owner, "to_string", &tb::node_to_string, "self"_a,
                                      nb::arg("prefix").none() = "", nb::arg("is_last").none() = true);
        S.node_to_dict = morvane::keep(to_dict);
        S.node_to_string = morvane::keep(to_string);
        ns["to_dict"] = to_dict;
        ns["to_string"] = to_string;
        ns["__str__"] = records::native_method(owner, "__str__", &tb::node_str, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, owner, "A node of a tableau: the signed formula it introduces, its rule and world.",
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
        S.node.init(cls, {"id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"});
    }
    // TableauProofTree
    {
        const char *owner = "TableauProofTree";
        nb::dict ns;
        ns["__init__"] = records::native_method(owner, "__init__", &tb::tree_init, "self"_a, nb::arg("root").none());
        ns["is_closed"] = records::native_method(owner, "is_closed", &tb::tree_is_closed, "self"_a);
        ns["get_depth"] = records::native_method(owner, "get_depth", &tb::tree_depth, "self"_a);
        ns["get_size"] = records::native_method(owner, "get_size", &tb::tree_size, "self"_a);
        ns["to_dict"] = records::native_method(owner, "to_dict", &tb::tree_to_dict, "self"_a);
        ns["to_string"] = records::native_method(owner, "to_string", &tb::tree_to_string, "self"_a);
        ns["to_latex"] = records::native_method(owner, "to_latex", &tb::tree_to_latex, "self"_a);
        ns["__str__"] = records::native_method(owner, "__str__", &tb::tree_to_string, "self"_a);
        nb::object cls = records::make_class(kModuleName, owner, "A tableau, held by its root node.", nb::tuple(), ns);
        m.attr("TableauProofTree") = cls;
        S.tree_cls = morvane::keep(cls);
    }
    // TableauProofResult
    {
        const char *owner = "TableauProofResult";
        nb::dict ns;
        ns["to_dict"] = records::native_method(owner, "to_dict", &tb::result_to_dict, "self"_a);
        ns["to_string"] = records::native_method(owner, "to_string", &tb::result_to_string, "self"_a);
        ns["__str__"] = records::native_method(owner, "__str__", &tb::result_to_string, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, owner, "What a proof attempt gives: validity, the tableau, and a countermodel.",
            {{"is_valid", bool_type},
             {"tree", nb::object(m.attr("TableauProofTree"))},
             {"countermodel", nb::object(optional[m.attr("ZelvikModel")]), nb::object(nb::none())},
             {"target", nb::object(optional[formula]), nb::object(nb::none())},
             {"premises", type_of(&PyTuple_Type), nb::tuple()}},
            ns);
        m.attr("TableauProofResult") = cls;
        S.result_cls = morvane::keep(cls);
        S.result.init(cls, {"is_valid", "tree", "countermodel", "target", "premises"});
    }
    // _BranchState
    {
        const char *owner = "_BranchState";
        nb::dict ns;
        ns["copy"] = records::native_method(owner, "copy", &tb::state_copy, "self"_a);
        ns["add_world"] = records::native_method(owner, "add_world", &tb::state_add_world, "self"_a, nb::arg("world").none());
        ns["add_relation"] = records::native_method(owner, "add_relation", &tb::state_add_relation, "self"_a,
                                    nb::arg("source").none(), nb::arg("target").none());
        ns["add_t_formula"] = records::native_method(owner, "add_t_formula", &tb::state_add_t_formula, "self"_a,
                                     nb::arg("world").none(), nb::arg("formula").none());
        ns["add_f_formula"] = records::native_method(owner, "add_f_formula", &tb::state_add_f_formula, "self"_a,
                                     nb::arg("world").none(), nb::arg("formula").none());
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
        S.state.init(cls, {"worlds", "relations", "t_formulas", "f_formulas", "applied_rules"});
    }
    // TableauProver
    {
        const char *owner = "TableauProver";
        nb::dict ns;
        ns["__init__"] = records::native_method(owner, "__init__", &tb::prover_init, "self"_a, nb::arg("max_depth").none() = 100,
                                nb::arg("max_worlds").none() = 50);
        nb::object next_id = records::native_method(owner, "_next_node_id", &tb::next_node_id, "self"_a);
        nb::object clash = records::native_method(owner, "_check_clash", &tb::check_clash, "self"_a, nb::arg("state").none());
        nb::object extract = records::native_method(owner, "_extract_countermodel", &tb::extract_countermodel, "self"_a,
                                    nb::arg("state").none());
        nb::object expand = records::native_method(owner, "_expand_branch", &tb::expand_branch, "self"_a, nb::arg("state").none(),
                                   nb::arg("node").none(), nb::arg("depth").none());
        S.native_next_id = morvane::keep(next_id);
        S.native_check_clash = morvane::keep(clash);
        S.native_extract = morvane::keep(extract);
        S.native_expand = morvane::keep(expand);
        ns["_next_node_id"] = next_id;
        ns["_check_clash"] = clash;
        ns["_extract_countermodel"] = extract;
        ns["prove"] = records::native_method(owner, "prove", &tb::prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        ns["_expand_branch"] = expand;
        ns["is_valid"] = records::native_method(owner, "is_valid", &tb::is_valid, "self"_a, nb::arg("target").none(),
                                nb::arg("premises").none() = nb::none());
        ns["countermodel"] = records::native_method(owner, "countermodel", &tb::countermodel, "self"_a, nb::arg("target").none(),
                                    nb::arg("premises").none() = nb::none());
        nb::object cls = records::make_class(
            kModuleName, owner, "Signed tableau prover for intuitionistic propositional logic over possible worlds.",
            nb::tuple(), ns);
        m.attr("TableauProver") = cls;
        S.prover_cls = morvane::keep(cls);
    }

    m.def("prove_tableau", &tb::prove_tableau, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("max_depth").none() = 100, nb::arg("max_worlds").none() = 50,
          "Proves `formula` from `premises` with a new TableauProver(max_depth, max_worlds).");

    nb::list all;
    for (const char *n : {"FALSUM", "VERUM", "Sign", "World", "SignedFormula", "ZelvikModel", "TableauNode",
                          "TableauProofTree", "TableauProofResult", "TableauProver", "prove_tableau"})
        all.append(n);
    m.attr("__all__") = all;
}
