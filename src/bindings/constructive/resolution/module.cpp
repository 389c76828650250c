// morvane.constructive.resolution: the resolution provers for intuitionistic
// propositional logic.
//
// Prefixed resolution: the paths of the polarised formula tree become
// prefixed clauses, and one admissible prefix substitution must close them
// all.  `PrefixedResolutionProver.prove` builds the tree of each
// multiplicity natively (the matrix module's capsule) and runs the search in
// the engine (constructive/resolution/search.hpp) on clauses of numbered
// literals, without the interpreter lock; Python steps, clauses and
// substitutions are made only for the derivation found.  `_search_refutation`
// called on Python clauses reads them into the same engine.  When a
// subclass or an instance replaces `_search_refutation`, `prove` calls it on
// the clauses of `clausify_prefixed`; when a caller replaces the formula
// tree, prefix unification, the admissibility test or the normalisation on
// the module, the search goes step by step over Python objects, calling
// them.
//
// Relational translation: the formula and its premises are translated into
// first-order logic over worlds, the frame axioms are added and the problem
// goes to the classical engine.  The signature, configuration, engine and
// printer are looked up on the module when a proof runs or a result prints,
// so a caller can replace them.  The translation prover proves only
// formulas made of nullary atoms and connectives: the translation keeps no
// argument of an atom and passes quantified formulas and equalities through
// untranslated, so a classical proof of anything else says nothing about
// the input.
//
// The records are data classes made with the standard facility.  A clause
// that `clausify_prefixed` made remembers the order in which it added its
// literals (the leaves along its path) in a native base class, outside its
// one field; the search visits the literals of such a clause in that order,
#include "bindings/constructive/resolution/clausify.hpp"
#include "bindings/constructive/resolution/prover.hpp"
#include "bindings/constructive/resolution/records.hpp"
#include "bindings/constructive/resolution/render.hpp"
#include "bindings/constructive/resolution/state.hpp"
#include "bindings/constructive/resolution/translation.hpp"
#include "kit/capsule.hpp"

using namespace morvane::resolution_module;
using morvane::records::native_method;

namespace {

nb::object type_of(PyTypeObject *t) { return nb::borrow((PyObject *)t); }

}  // namespace

NB_MODULE(resolution, m) {
    morvane::translate_memory_errors();
    m.doc() = "Resolution provers for intuitionistic propositional logic: prefixed resolution over the paths of the "
              "polarised formula tree, and the relational translation into first-order logic handed to the classical "
              "engine.";
    S.names.intern_all();
    S.module_dict = PyModule_GetDict(m.ptr());

    // What the module takes from other modules, in this order.
    morvane::import_names(m, "dataclasses", {"dataclass", "field"});
    morvane::import_names(m, "typing", {"Any", "Dict", "FrozenSet", "Iterable", "List", "Optional", "Sequence", "Set",
                                        "Tuple"});
    morvane::import_names(m, "morvane.core.ast", {"Formula", "Term", "Variable", "Constant", "PredicateApp", "Equality",
                                                  "Not", "And", "Or", "Implies", "Iff", "Forall"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.core.sorts", {"Ind"});
    morvane::import_names(m, "morvane.core.signature", {"Signature"});
    morvane::import_names(m, "morvane.config", {"SolverConfig"});
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix",
                                                             "PrefixSubstitution", "unify_prefixes", "is_admissible"});
    morvane::import_names(m, "morvane.constructive.matrix", {"PositionType", "Position", "FormulaTree"});
    morvane::import_names(m, "morvane.prover.engine", {"TheoremProver"});
    morvane::import_names(m, "morvane.prover.proof", {"ProofDAG"});

    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    S.mx = morvane::import_api<mx::Api>("morvane.constructive.matrix", mx::kCapsule, mx::API_VERSION);
    if (!S.mx) throw nb::python_error();
    S.orig_tree = morvane::keep(m.attr("FormulaTree"));
    S.orig_unify = morvane::keep(m.attr("unify_prefixes"));
    S.orig_admissible = morvane::keep(m.attr("is_admissible"));
    S.orig_normalize = morvane::keep(m.attr("normalize_formula"));
    S.orig_falsum_test = morvane::keep(m.attr("_is_falsum"));
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.verum = morvane::keep(m.attr("VERUM"));
    S.zero = morvane::keep(nb::int_(0));
    S.one = morvane::keep(nb::int_(1));
    S.two = morvane::keep(nb::int_(2));
    S.kw_tree = morvane::keyword_names({"target", "premises", "multiplicity"});
    S.kw_search = morvane::keyword_names({"target", "premises", "initial_clauses", "tree", "multiplicity"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});
    S.kw_config = morvane::keyword_names({"prover_max_steps", "prover_timeout_sec"});
    S.kw_engine = morvane::keyword_names({"signature", "config"});
    S.kw_engine_prove = morvane::keyword_names({"target", "premises", "max_steps", "timeout_sec"});
    S.kw_prefixed = morvane::keyword_names({"max_multiplicity", "max_steps"});
    S.kw_translation = morvane::keyword_names({"max_steps", "timeout_sec"});
    S.kw_facade = morvane::keyword_names({"method", "max_multiplicity", "max_steps", "timeout_sec"});

    nb::object field = m.attr("field");
    nb::object int_t = type_of(&PyLong_Type), str_t = type_of(&PyUnicode_Type), tuple_t = type_of(&PyTuple_Type),
               bool_t = type_of(&PyBool_Type), float_t = type_of(&PyFloat_Type), any_t = m.attr("Any"),
               optional = m.attr("Optional");
    records::DataclassOptions frozen_slots;
    frozen_slots.frozen = true;
    frozen_slots.slots = true;
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // PrefixedLiteral
    {
        const char *L = "PrefixedLiteral";
        nb::dict ns;
        ns["negate"] = native_method(L, "negate", &literal_negate, "self"_a);
        ns["substitute"] = native_method(L, "substitute", &literal_substitute, "self"_a, nb::arg("subst").none());
        ns["variables"] = native_method(L, "variables", &literal_variables, "self"_a);
        ns["constants"] = native_method(L, "constants", &literal_constants, "self"_a);
        ns["to_string"] = native_method(L, "to_string", [](nb::handle self) { return literal_text(self.ptr()); }, "self"_a);
        ns["__str__"] = native_method(L, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, L,
            "A formula at a world: true (polarity 1, the premise side) or false (polarity 0, the goal side) at the "
            "world its prefix names.",
            {{"prefix", m.attr("Prefix")}, {"polarity", int_t}, {"atom", m.attr("Formula")}}, ns, frozen_slots);
        m.attr(L) = cls;
        S.literal_cls = morvane::keep(cls);
        S.literal.init(cls, {"prefix", "polarity", "atom"});
    }
    // PrefixedClause, over its native base.
    {
        S.clause_base = PyType_FromSpec(&clause_base_spec);
        if (!S.clause_base) throw nb::python_error();
        const char *C = "PrefixedClause";
        nb::dict ns;
        ns["__len__"] = native_method(C, "__len__", [](nb::handle self) { return clause_len(self); }, "self"_a);
        ns["is_empty"] = native_method(C, "is_empty", [](nb::handle self) { return clause_len(self) == 0; }, "self"_a);
        ns["substitute"] = native_method(C, "substitute", &clause_substitute, "self"_a, nb::arg("subst").none());
        ns["variables"] = native_method(C, "variables", [](nb::handle self) { return clause_union(self, S.names.variables); }, "self"_a);
        ns["constants"] = native_method(C, "constants", [](nb::handle self) { return clause_union(self, S.names.constants); }, "self"_a);
        ns["to_string"] = native_method(C, "to_string", &clause_text, "self"_a);
        ns["__str__"] = native_method(C, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object frozenset_t = type_of(&PyFrozenSet_Type);
        nb::object cls = records::make_dataclass(
            kModuleName, C, "A set of prefixed literals read as their disjunction; without literals, the empty clause.",
            {{"literals", frozenset_t[m.attr("PrefixedLiteral")], field("default_factory"_a = frozenset_t)}},
            ns, frozen_slots, nb::make_tuple(nb::handle(S.clause_base)));
        m.attr(C) = cls;
        S.clause_cls = morvane::keep(cls);
        S.clause.init(cls, {"literals"});
    }
    // PrefixedResolutionStep
    {
        const char *T = "PrefixedResolutionStep";
        nb::dict ns;
        ns["to_dict"] = native_method(T, "to_dict", &step_to_dict, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, T,
            "One event of a derivation: an initial clause, the closing of a clause by a complementary pair, or the "
            "final empty clause.",
            {{"id", str_t},
             {"rule_name", str_t},
             {"premise_ids", tuple_t[nb::make_tuple(str_t, nb::ellipsis())]},
             {"clause", m.attr("PrefixedClause")},
             {"substitution", m.attr("PrefixSubstitution"), field("default_factory"_a = m.attr("PrefixSubstitution"))},
             {"parent_literals", optional[tuple_t[nb::make_tuple(m.attr("PrefixedLiteral"), m.attr("PrefixedLiteral"))]],
              nb::none()}},
            ns, frozen);
        m.attr(T) = cls;
        S.step.init(cls, {"id", "rule_name", "premise_ids", "clause", "substitution", "parent_literals"});
    }
    // PrefixedResolutionProofResult
    {
        const char *R = "PrefixedResolutionProofResult";
        nb::dict ns;
        ns["to_dict"] = native_method(R, "to_dict", &result_to_dict, "self"_a);
        ns["to_string"] = native_method(R, "to_string", &result_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, R, "A prefixed resolution proof: goal, premises, derivation, final substitution, multiplicity.",
            {{"is_valid", bool_t},
             {"target", m.attr("Formula")},
             {"premises", tuple_t[nb::make_tuple(m.attr("Formula"), nb::ellipsis())]},
             {"steps", tuple_t[nb::make_tuple(m.attr("PrefixedResolutionStep"), nb::ellipsis())]},
             {"empty_clause_id", optional[str_t]},
             {"substitution", m.attr("PrefixSubstitution")},
             {"multiplicity", int_t}},
            ns);
        m.attr(R) = cls;
        S.result.init(cls, {"is_valid", "target", "premises", "steps", "empty_clause_id", "substitution", "multiplicity"});
    }

    m.def("clausify_prefixed", &clausify_prefixed, nb::arg("target").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("multiplicity").none() = 1,
          "The prefixed clauses of the paths of the formula tree of `target` and `premises`, and the tree.");
    m.def("resolve_prefixed_clauses", &resolve_prefixed_clauses, nb::arg("c1").none(), nb::arg("c2").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none(),
          "Every binary resolvent of two prefixed clauses, with its unifier and the resolved literals.");
    m.def("factor_prefixed_clause", &factor_prefixed_clause, nb::arg("clause").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none(),
          "Every factor of a prefixed clause, with its unifier and the merged literals.");

    // PrefixedResolutionProver
    {
        const char *P = "PrefixedResolutionProver";
        nb::dict ns;
        ns["__init__"] = native_method(P, "__init__", &prefixed_init, "self"_a, nb::arg("max_multiplicity").none() = 3,
                                nb::arg("max_steps").none() = 1000);
        ns["prove"] = native_method(P, "prove", &prefixed_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        nb::object search = native_method(P, "_search_refutation", &search_refutation, "self"_a, nb::arg("target").none(),
                                   nb::arg("premises").none(), nb::arg("initial_clauses").none(), nb::arg("tree").none(),
                                   nb::arg("multiplicity").none());
        S.native_search = morvane::keep(search);
        ns["_search_refutation"] = search;
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Prefixed resolution with increasing multiplicity: one admissible prefix "
                                        "substitution must close the clause of every path.",
                                        nb::tuple(), ns);
    }
    m.def("prove_prefixed_resolution", &prove_prefixed_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000, "Proves `formula` from `premises` by prefixed resolution, or returns None.");

    m.def("translate_ipc_to_fol", &translate_ipc_to_fol, nb::arg("formula").none(),
          nb::arg("world_term").none() = nb::none(), nb::arg("var_counter").none() = nb::none(),
          "The relational translation of an intuitionistic formula into first-order logic over worlds.");
    m.def("get_frame_axioms", &get_frame_axioms, nb::arg("atomic_predicates").none(),
          "Reflexivity and transitivity of the accessibility relation R and the monotonicity of every proposition.");
    m.def("_extract_predicate_names", &extract_predicate_names, nb::arg("formula").none(),
          "The names of the propositions of a formula (not falsum, verum, or inside quantifiers).");

    // TranslationResolutionResult
    {
        const char *R = "TranslationResolutionResult";
        nb::dict ns;
        ns["to_dict"] = native_method(R, "to_dict", &translation_to_dict, "self"_a);
        ns["to_string"] = native_method(R, "to_string", &translation_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object formulas = tuple_t[nb::make_tuple(m.attr("Formula"), nb::ellipsis())];
        nb::object cls = records::make_dataclass(
            kModuleName, R,
            "A proof by the relational translation: the formula and premises, their first-order translation, the frame "
            "axioms and the classical engine's proof.",
            {{"is_valid", bool_t},
             {"target_ipc", m.attr("Formula")},
             {"premises_ipc", formulas},
             {"target_fol", m.attr("Formula")},
             {"premises_fol", formulas},
             {"frame_axioms", formulas},
             {"proof_dag", optional[m.attr("ProofDAG")]}},
            ns);
        m.attr(R) = cls;
        S.translation_result.init(cls, {"is_valid", "target_ipc", "premises_ipc", "target_fol", "premises_fol",
                                        "frame_axioms", "proof_dag"});
    }
    // TranslationResolutionProver
    {
        const char *P = "TranslationResolutionProver";
        nb::dict ns;
        ns["__init__"] = native_method(P, "__init__", &translation_init, "self"_a, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = native_method(P, "prove", &translation_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Proves by translating into first-order logic over worlds and handing the "
                                        "problem, with the frame axioms, to the classical engine.",
                                        nb::tuple(), ns);
    }
    m.def("prove_translation_resolution", &prove_translation_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_steps").none() = 1000,
          nb::arg("timeout_sec").none() = 10.0,
          "Proves `formula` from `premises` by the relational translation and the classical engine, or returns None.");

    // ConstructiveResolutionProver
    {
        const char *F = "ConstructiveResolutionProver";
        nb::dict ns;
        nb::dict annotations;
        annotations["method"] = str_t;
        annotations["max_multiplicity"] = int_t;
        annotations["max_steps"] = int_t;
        annotations["timeout_sec"] = float_t;
        ns["__annotations__"] = annotations;
        ns["__init__"] = native_method(F, "__init__", &facade_init, "self"_a, nb::arg("method").none() = "prefixed",
                                nb::arg("max_multiplicity").none() = 3, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = native_method(F, "prove", &facade_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        m.attr(F) = records::make_class(kModuleName, F,
                                        "Proves by the method named \"prefixed\", \"translation\" or \"auto\" (prefixed "
                                        "first, then translation).",
                                        nb::tuple(), ns);
    }
    m.def("prove_resolution", &prove_resolution, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("method").none() = "prefixed", nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000, nb::arg("timeout_sec").none() = 10.0,
          "Proves `formula` from `premises` by the named resolution method, or returns None.");

    nb::list all;
    for (const char *n : {"PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
                          "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause",
                          "PrefixedResolutionProver", "prove_prefixed_resolution", "translate_ipc_to_fol",
                          "get_frame_axioms", "TranslationResolutionResult", "TranslationResolutionProver",
                          "prove_translation_resolution", "ConstructiveResolutionProver", "prove_resolution"})
        all.append(n);
    m.attr("__all__") = all;
}
