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
using morvane::records::documented_method;
using morvane::records::native_method;

// What None from each entry point means.
#define PREFIXED_NONE                                                                                       \
    "None means \"no proof found at multiplicities 1 to max_multiplicity\": ~~(P | ~P) is None at 1\n"      \
    "and proved at 2.  The search has no step or time bound (max_steps is kept, not consulted).  Where\n"   \
    "verum occurs anywhere (_top, q => _top, (_top => q) => q), a valid formula may get None at every\n"    \
    "multiplicity."
// Joined by literal concatenation into the docstrings of TranslationResolutionProver.prove and of
// prove_translation_resolution, each time after a literal that ends in a line break. It has to
// remain a bare string literal: a variable or a function call here would not concatenate with its
// neighbours.
#define TRANSLATION_NONE                                                                                    \
    "None means \"no proof found\": the classical engine stopped at max_steps given clauses or after\n"     \
    "timeout_sec seconds, or failed otherwise (every error of the engine counts, running out of memory\n"   \
    "included).  It is also None for input that is not propositional (quantifiers, equalities, atoms\n"     \
    "with arguments; the engine is not called), and for a formula that needs a proposition named \"R\" to\n" \
    "persist to a later world, as R => (P => R): \"R\" names the accessibility relation and gets no\n"      \
    "monotonicity axiom."
// Ends without a line break because ConstructiveResolutionProver.prove appends its own paragraph
// on ValueError after it, while prove_resolution ends its docstring with it. A change to the
// bounds of either method has to be repeated here, since this text restates both.
#define FACADE_NONE                                                                                         \
    "None means that the method found no proof within its bounds.  \"prefixed\": none at multiplicities\n"  \
    "1 to max_multiplicity (no step or time bound; where verum occurs, maybe at none).  \"translation\":\n" \
    "none from the classical engine within max_steps given clauses and timeout_sec seconds, and None\n"     \
    "for input that is not propositional or that needs a proposition named \"R\" to persist, as\n"          \
    "R => (P => R).  \"auto\": neither; it runs the prefixed prover and, only after its None, the\n"        \
    "translation prover."

namespace {

// Takes a new reference to a built-in type, so the handle can be stored, subscripted and released
// like any other Python object without upsetting the type's reference count.
nb::object type_of(PyTypeObject *t) { return nb::borrow((PyObject *)t); }

}  // namespace

// Fills the module in an order that later steps depend on: interned names, imported names, the
// native interfaces of other modules, kept objects and keyword tuples, then the classes. Each
// class reads what it needs back from `m`, so PrefixedLiteral has to be there before
// PrefixedClause, and both before the step and result classes. A failure at any point leaves as a
// Python exception, and the import fails.
NB_MODULE(resolution, m) {
    morvane::translate_memory_errors();
    m.doc() = "Resolution provers for intuitionistic propositional logic: prefixed resolution over the paths of the "
              "polarised formula tree, and the relational translation into first-order logic handed to the classical "
              "engine.";
    // The names come first because the methods registered below, and the prover code behind them,
    // read members of S.names as finished Python strings whenever they fetch an attribute or call
    // a method.
    S.names.intern_all();
    // A borrowed reference to the live namespace of the module, not a copy. An assignment to a
    // module attribute after the import therefore shows up in a later lookup through it. It stays
    // valid as long as the module does.
    S.module_dict = PyModule_GetDict(m.ptr());

    // What the module takes from other modules, in this order.
    morvane::import_names(m, "dataclasses", {"dataclass", "field"});
    // These names become attributes of this module, and the class definitions below fetch `Any`
    // and `Optional` from there for their annotations. Dropping one from the list breaks the
    // import at the line that reads it.
    morvane::import_names(m, "typing", {"Any", "Dict", "FrozenSet", "Iterable", "List", "Optional", "Sequence", "Set",
                                        "Tuple"});
    morvane::import_names(m, "morvane.core.ast", {"Formula", "Term", "Variable", "Constant", "PredicateApp", "Equality",
                                                  "Not", "And", "Or", "Implies", "Iff", "Forall"});
    morvane::import_names(m, "morvane.core.parser", {"to_string"});
    morvane::import_names(m, "morvane.core.sorts", {"Ind"});
    morvane::import_names(m, "morvane.core.signature", {"Signature"});
    morvane::import_names(m, "morvane.config", {"SolverConfig"});
    // All of these but `_is_verum` and `_is_atomic` are read back from the module further down and
    // kept in S, so this import has to run before those lines.
    morvane::import_names(m, "morvane.constructive.common",
                          {"FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula"});
    morvane::import_names(m, "morvane.constructive.prefix", {"PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix",
                                                             "PrefixSubstitution", "unify_prefixes", "is_admissible"});
    // FormulaTree is read back below as the original tree class.
    morvane::import_names(m, "morvane.constructive.matrix", {"PositionType", "Position", "FormulaTree"});
    morvane::import_names(m, "morvane.prover.engine", {"TheoremProver"});
    morvane::import_names(m, "morvane.prover.proof", {"ProofDAG"});

    // The pointer is null when the import failed with a Python exception pending. nb::python_error
    // picks up that pending exception, so the caller of `import` sees the real cause.
    S.ast = ast::import_ast_api();
    if (!S.ast) throw nb::python_error();
    // S.px holds the variable and constant classes against which prepare_from_python tests each
    // symbol to decide its kind. It has to be in place before a search can read Python clauses.
    S.px = morvane::import_api<px::Api>("morvane.constructive.prefix", px::kCapsule, px::API_VERSION);
    if (!S.px) throw nb::python_error();
    // S.mx holds the native reader with which prefixed_prove turns the goal and premises into
    // formulas once for all multiplicities.
    S.mx = morvane::import_api<mx::Api>("morvane.constructive.matrix", mx::kCapsule, mx::API_VERSION);
    if (!S.mx) throw nb::python_error();
    // These five record what the module held at import, so that a later replacement by a caller
    // can be told from the original. They must be taken here, right after the names are imported:
    // taken at the first proof, they could already be the replacements.
    S.orig_tree = morvane::keep(m.attr("FormulaTree"));
    S.orig_unify = morvane::keep(m.attr("unify_prefixes"));
    S.orig_admissible = morvane::keep(m.attr("is_admissible"));
    S.orig_normalize = morvane::keep(m.attr("normalize_formula"));
    S.orig_falsum_test = morvane::keep(m.attr("_is_falsum"));
    // References of our own, so the two constants stay alive even if a caller rebinds FALSUM or
    // VERUM on the module.
    S.falsum = morvane::keep(m.attr("FALSUM"));
    S.verum = morvane::keep(m.attr("VERUM"));
    S.zero = morvane::keep(nb::int_(0));
    // prepare_from_python compares each literal's polarity with this object to decide whether the
    // literal is on the true side.
    S.one = morvane::keep(nb::int_(1));
    S.two = morvane::keep(nb::int_(2));
    // Each tuple names the arguments of one kind of call, and the call sites pass bare values in
    // the same order. The two are matched by position only, so reordering a tuple without its call
    // site sends values to the wrong parameters without an error here.
    S.kw_tree = morvane::keyword_names({"target", "premises", "multiplicity"});
    // prefixed_prove passes goal, premises, clauses, tree and multiplicity in exactly this order.
    // An override of `_search_refutation` therefore has to accept these five parameter names.
    S.kw_search = morvane::keyword_names({"target", "premises", "initial_clauses", "tree", "multiplicity"});
    S.kw_prove = morvane::keyword_names({"target", "premises"});
    S.kw_config = morvane::keyword_names({"prover_max_steps", "prover_timeout_sec"});
    S.kw_engine = morvane::keyword_names({"signature", "config"});
    S.kw_engine_prove = morvane::keyword_names({"target", "premises", "max_steps", "timeout_sec"});
    // The keywords for constructing PrefixedResolutionProver; a class put in its place on the
    // module has to accept both.
    S.kw_prefixed = morvane::keyword_names({"max_multiplicity", "max_steps"});
    S.kw_translation = morvane::keyword_names({"max_steps", "timeout_sec"});
    // Example: prove_resolution(f, None, "auto", 2, 500, 3.0) constructs the facade with
    // method="auto", max_multiplicity=2, max_steps=500 and timeout_sec=3.0, its four values lining
    // up with these four names.
    S.kw_facade = morvane::keyword_names({"method", "max_multiplicity", "max_steps", "timeout_sec"});

    // dataclasses.field, needed below for the fields whose default has to be made anew for each
    // object.
    nb::object field = m.attr("field");
    nb::object int_t = type_of(&PyLong_Type), str_t = type_of(&PyUnicode_Type), tuple_t = type_of(&PyTuple_Type),
               bool_t = type_of(&PyBool_Type), float_t = type_of(&PyFloat_Type), any_t = m.attr("Any"),
               optional = m.attr("Optional");
    // For literals and clauses. Frozen data classes with the standard equality also get a hash
    // computed from their fields, and a literal needs one to be a member of a clause's frozenset.
    // With slots, no further attribute can be attached to an object.
    records::DataclassOptions frozen_slots;
    frozen_slots.frozen = true;
    frozen_slots.slots = true;
    // For derivation steps: their fields cannot be reassigned, but they get no slots. The two
    // result classes below are made with neither option, so their fields can be reassigned.
    records::DataclassOptions frozen;
    frozen.frozen = true;

    // PrefixedLiteral
    {
        // The methods are collected in `ns` before the class is made, because make_dataclass takes
        // the finished namespace. A method put into `ns` after that call is not part of what the
        // class was made from.
        const char *L = "PrefixedLiteral";
        nb::dict ns;
        ns["negate"] = documented_method(L, "negate",
        "The literal with the opposite polarity (1 - polarity), same prefix and atom.", &literal_negate, "self"_a);
        // The .none() lets None through to the function. Without it nanobind turns None away
        // during overload resolution with its own TypeError, and the function never gets to
        // decide.
        ns["substitute"] = documented_method(L, "substitute",
        "The literal with its prefix instantiated by the prefix substitution `subst` (subst.apply).", &literal_substitute, "self"_a, nb::arg("subst").none());
        ns["variables"] = documented_method(L, "variables",
        "The world variables of the literal's prefix, as a set.", &literal_variables, "self"_a);
        ns["constants"] = documented_method(L, "constants",
        "The world constants of the literal's prefix, as a set.", &literal_constants, "self"_a);
        ns["to_string"] = documented_method(L, "to_string",
        "atom^polarity:prefix, with _bot for falsum and the atom as the printer writes it.", [](nb::handle self) { return literal_text(self.ptr()); }, "self"_a);
        // Calls to_string by name on the object instead of literal_text directly, so that a
        // subclass which overrides to_string also changes what str() gives. The other classes here
        // with a __str__ do the same.
        ns["__str__"] = native_method(L, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object cls = records::make_dataclass(
            kModuleName, L,
            "A formula at a world: true (polarity 1, the premise side) or false (polarity 0, the goal side) at the "
            "world its prefix names.",
            {{"prefix", m.attr("Prefix")}, {"polarity", int_t}, {"atom", m.attr("Formula")}}, ns, frozen_slots);
        // The class must be on the module before the next block runs, since the annotation of
        // PrefixedClause.literals fetches it from there.
        m.attr(L) = cls;
        S.literal_cls = morvane::keep(cls);
        // The names are listed in the order of the fields declared above. Keep both lists in step
        // when adding or moving a field, because a record is built from values given by position.
        S.literal.init(cls, {"prefix", "polarity", "atom"});
    }
    // PrefixedClause, over its native base.
    {
        // Made before the data class because it is passed to make_dataclass as the only base. The
        // reference from PyType_FromSpec is new and is kept in S; a null result comes with a
        // Python exception set, which the next line raises.
        S.clause_base = PyType_FromSpec(&clause_base_spec);
        if (!S.clause_base) throw nb::python_error();
        const char *C = "PrefixedClause";
        nb::dict ns;
        // Python also takes the truth value of an object from __len__ when it has no __bool__, so
        // the empty clause, the goal of a refutation, is false in a condition. Python code that
        // looks for a missing clause has to test `is None`.
        ns["__len__"] = native_method(C, "__len__", [](nb::handle self) { return clause_len(self); }, "self"_a);
        ns["is_empty"] = documented_method(C, "is_empty",
        "Whether the clause has no literals.", [](nb::handle self) { return clause_len(self) == 0; }, "self"_a);
        ns["substitute"] = documented_method(C, "substitute",
        "A new clause of the literals instantiated by the prefix substitution `subst`.", &clause_substitute, "self"_a, nb::arg("subst").none());
        // Variables and constants share one helper; the method name passed to it selects which set
        // is gathered from the literals.
        ns["variables"] = documented_method(C, "variables",
        "The world variables of all the literals' prefixes, as a set.", [](nb::handle self) { return clause_union(self, S.names.variables); }, "self"_a);
        ns["constants"] = documented_method(C, "constants",
        "The world constants of all the literals' prefixes, as a set.", [](nb::handle self) { return clause_union(self, S.names.constants); }, "self"_a);
        ns["to_string"] = documented_method(C, "to_string",
        "[ l1, l2 ] with the literals' texts sorted, or [] for the empty clause.", &clause_text, "self"_a);
        ns["__str__"] = native_method(C, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        nb::object frozenset_t = type_of(&PyFrozenSet_Type);
        // The default factory makes PrefixedClause() the empty clause. The element type in the
        // annotation is documentation only: a data class does not check the values it is given.
        nb::object cls = records::make_dataclass(
            kModuleName, C, "A set of prefixed literals read as their disjunction; without literals, the empty clause.",
            {{"literals", frozenset_t[m.attr("PrefixedLiteral")], field("default_factory"_a = frozenset_t)}},
            ns, frozen_slots, nb::make_tuple(nb::handle(S.clause_base)));
        m.attr(C) = cls;
        S.clause_cls = morvane::keep(cls);
        // One name only, since the literal order kept in the native base is not a field and takes
        // no part in the generated constructor, equality or hash.
        S.clause.init(cls, {"literals"});
    }
    // PrefixedResolutionStep
    {
        const char *T = "PrefixedResolutionStep";
        nb::dict ns;
        // The dict carries texts and ids in place of the clause and premise objects, so it can be
        // written out without the classes of this module.
        ns["to_dict"] = documented_method(T, "to_dict",
        "A new dict: id, rule, premises (a list of ids), the clause's text and the substitution's dict.", &step_to_dict, "self"_a);
        // The fields with defaults stand last, as a data class requires. A step made without a
        // substitution gets a new PrefixSubstitution of its own, not one shared with other steps.
        // Without parent literals the field is None, so code that reads the pair has to allow for
        // that.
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
        // The same order as the parameters of new_step: id, rule, premise ids, clause,
        // substitution, parents.
        S.step.init(cls, {"id", "rule_name", "premise_ids", "clause", "substitution", "parent_literals"});
    }
    // PrefixedResolutionProofResult
    {
        const char *R = "PrefixedResolutionProofResult";
        nb::dict ns;
        ns["to_dict"] = documented_method(R, "to_dict",
        "A new dict: is_valid, the printed target and premises, the multiplicity, the final step's id, the substitution's dict and the steps' dicts.", &result_to_dict, "self"_a);
        ns["to_string"] = documented_method(R, "to_string",
        "The report of the proof: target, premises, status, multiplicity, the derivation's steps and the prefix substitution, one per line.", &result_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        // All seven fields are required, including empty_clause_id, whose annotation allows None
        // but which has no default.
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
        // search_refutation builds the result of a step-by-step search from seven bare values in
        // this order, starting with True for is_valid. A field inserted in the middle shifts all
        // that follow it.
        S.result.init(cls, {"is_valid", "target", "premises", "steps", "empty_clause_id", "substitution", "multiplicity"});
    }

    // prefixed_prove relies on the order of the returned pair: it takes item 0 as the clauses and
    // item 1 as the tree, and hands both to `_search_refutation`.
    records::def(m, "clausify_prefixed",
                 "The prefixed clauses of the paths of the formula tree of `target` and `premises` (normalised) at `multiplicity`, one a path, and the tree: (clauses, tree).",
                 &clausify_prefixed, nb::arg("target").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("multiplicity").none() = 1);
    records::def(m, "resolve_prefixed_clauses",
                 "Every binary resolvent of `c1` and `c2` under `subst` (None: empty) as (resolvent, unifier, literal of c1, literal of c2); with `tree`, admissible unifiers only.",
                 &resolve_prefixed_clauses, nb::arg("c1").none(), nb::arg("c2").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none());
    records::def(m, "factor_prefixed_clause",
                 "Every factor of `clause` under `subst` (None: empty) as (factor, unifier, kept literal, merged literal); with `tree`, admissible unifiers only.",
                 &factor_prefixed_clause, nb::arg("clause").none(),
          nb::arg("subst").none() = nb::none(), nb::arg("tree").none() = nb::none());

    // PrefixedResolutionProver
    {
        const char *P = "PrefixedResolutionProver";
        nb::dict ns;
        // The clamp is applied once, when the object is made. `prove` reads max_multiplicity again
        // from the object on each call, so a value assigned later is used as it stands.
        ns["__init__"] = documented_method(P, "__init__",
        "A prover that tries multiplicities 1 to `max_multiplicity` (values below 1 count as 1); `max_steps` is kept for callers.", &prefixed_init, "self"_a, nb::arg("max_multiplicity").none() = 3,
                                nb::arg("max_steps").none() = 1000);
        ns["prove"] = documented_method(P, "prove",
        "A prefixed resolution proof of `target` from `premises` (None or an iterable), at the first\n"
        "multiplicity whose clauses one admissible substitution closes, or None.\n"
        "\n" PREFIXED_NONE, &prefixed_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        // Takes five arguments without defaults, since its caller is `prove`, or Python code that
        // already has clauses and a tree.
        nb::object search = native_method(P, "_search_refutation", &search_refutation, "self"_a, nb::arg("target").none(),
                                   nb::arg("premises").none(), nb::arg("initial_clauses").none(), nb::arg("tree").none(),
                                   nb::arg("multiplicity").none());
        // The object kept here is the very one that goes into the class on the next line, so a
        // lookup on a prover can be matched against it to detect an override. Wrapping the
        // function a second time would give a different object.
        S.native_search = morvane::keep(search);
        ns["_search_refutation"] = search;
        // A plain class without bases, not a data class: its two attributes come from
        // prefixed_init alone, and two provers with equal bounds are not equal.
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Prefixed resolution with increasing multiplicity: one admissible prefix "
                                        "substitution must close the clause of every path.",
                                        nb::tuple(), ns);
    }
    // Stricter about premises than the method of the class: this function raises unless they are a
    // list or None, whereas `prove` takes any iterable.
    records::def(m, "prove_prefixed_resolution",
                 "Proves `formula` from `premises` (a list or None) by prefixed resolution: a\n"
                 "PrefixedResolutionProofResult, or None.\n"
                 "\n" PREFIXED_NONE,
                 &prove_prefixed_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000);

    // The counter is advanced in place, so a caller who translates several formulas of one problem
    // can pass the same list and keep their world variables apart. A list as the default value
    // would be shared by unrelated calls; None avoids that.
    records::def(m, "translate_ipc_to_fol",
                 "The relational translation of `formula` at `world_term` (None: the constant w0), drawing world variables from `var_counter` (a one-element list, advanced in place; None: a new [1]).",
                 &translate_ipc_to_fol, nb::arg("formula").none(),
          nb::arg("world_term").none() = nb::none(), nb::arg("var_counter").none() = nb::none());
    records::def(m, "get_frame_axioms",
                 "Reflexivity and transitivity of R, and for each name of `atomic_predicates` (sorted, not R, _bot or _top) its monotonicity along R.",
                 &get_frame_axioms, nb::arg("atomic_predicates").none());
    // Registered with a leading underscore and left out of `__all__`, so it can be reached as an
    // attribute of the module but a star import does not bring it in.
    records::def(m, "_extract_predicate_names",
                 "The names of the atoms of `formula` below its connectives, without falsum and verum, as a set.",
                 &extract_predicate_names, nb::arg("formula").none());

    // TranslationResolutionResult
    {
        const char *R = "TranslationResolutionResult";
        nb::dict ns;
        ns["to_dict"] = documented_method(R, "to_dict",
        "A new dict: is_valid, the printed formulas before and after the translation, the frame axioms, and whether the engine gave a proof.", &translation_to_dict, "self"_a);
        ns["to_string"] = documented_method(R, "to_string",
        "The report of the proof: the formulas before and after the translation, status, the number of frame axioms and of the engine's proof steps, one per line.", &translation_to_string, "self"_a);
        ns["__str__"] = native_method(R, "__str__", [](nb::handle self) { return call_method(self, S.names.to_string); }, "self"_a);
        // One annotation object, tuple[Formula, ...], serves the premises before and after the
        // translation and the frame axioms.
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
        // The order pairs each formula field with its stage: the input formulas first, then their
        // translations, then the axioms and the engine's proof. It repeats the field list above
        // and has to change with it.
        S.translation_result.init(cls, {"is_valid", "target_ipc", "premises_ipc", "target_fol", "premises_fol",
                                        "frame_axioms", "proof_dag"});
    }
    // TranslationResolutionProver
    {
        const char *P = "TranslationResolutionProver";
        nb::dict ns;
        ns["__init__"] = documented_method(P, "__init__",
        "A prover that gives the classical engine `max_steps` given clauses and `timeout_sec` seconds (at least 0.1).", &translation_init, "self"_a, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = documented_method(P, "prove",
        "A proof of `target` from `premises` through the relational translation and the classical\n"
        "engine, or None.\n"
        "\n" TRANSLATION_NONE, &translation_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        // Made after `ns` is complete and put on the module under the name by which
        // run_translation looks it up for each call.
        m.attr(P) = records::make_class(kModuleName, P,
                                        "Proves by translating into first-order logic over worlds and handing the "
                                        "problem, with the frame axioms, to the classical engine.",
                                        nb::tuple(), ns);
    }
    // Builds a prover for each call and runs its `prove`, so nothing carries over from one call to
    // the next. The seconds are converted to a float before the premises are checked.
    records::def(m, "prove_translation_resolution",
                 "Proves `formula` from `premises` (a list or None) through the relational translation: a\n"
                 "TranslationResolutionResult, or None.\n"
                 "\n" TRANSLATION_NONE,
                 &prove_translation_resolution, nb::arg("formula").none(),
          nb::arg("premises").none() = nb::none(), nb::arg("max_steps").none() = 1000,
          nb::arg("timeout_sec").none() = 10.0);

    // ConstructiveResolutionProver
    {
        const char *F = "ConstructiveResolutionProver";
        nb::dict ns;
        // Annotations only, for tools that read type hints. The class is not a data class, so they
        // create neither fields nor a constructor; facade_init sets the four attributes.
        nb::dict annotations;
        annotations["method"] = str_t;
        annotations["max_multiplicity"] = int_t;
        annotations["max_steps"] = int_t;
        annotations["timeout_sec"] = float_t;
        ns["__annotations__"] = annotations;
        // The method name is lowered here but not checked against the known ones:
        // ConstructiveResolutionProver("foo") is made without complaint, and the ValueError comes
        // from `prove`.
        ns["__init__"] = documented_method(F, "__init__",
        "A prover by `method` (\"prefixed\", \"translation\" or \"auto\", any case) with the bounds of both methods; `timeout_sec` at least 0.1.", &facade_init, "self"_a, nb::arg("method").none() = "prefixed",
                                nb::arg("max_multiplicity").none() = 3, nb::arg("max_steps").none() = 1000,
                                nb::arg("timeout_sec").none() = 10.0);
        ns["prove"] = documented_method(F, "prove",
        "A proof of `target` from `premises` by the prover's method (auto: prefixed, then\n"
        "translation), or None.\n"
        "\n" FACADE_NONE "\n"
        "\n"
        "ValueError for an unknown method.", &facade_prove, "self"_a, nb::arg("target").none(),
                             nb::arg("premises").none() = nb::none());
        m.attr(F) = records::make_class(kModuleName, F,
                                        "Proves by the method named \"prefixed\", \"translation\" or \"auto\" (prefixed "
                                        "first, then translation).",
                                        nb::tuple(), ns);
    }
    // The default is "prefixed", not "auto", so a plain call does not fall back on the translation
    // when the prefixed search finds nothing.
    records::def(m, "prove_resolution",
                 "Proves `formula` from `premises` (a list or None) by the named method (\"prefixed\",\n"
                 "\"translation\" or \"auto\"), or returns None.\n"
                 "\n" FACADE_NONE,
                 &prove_resolution, nb::arg("formula").none(), nb::arg("premises").none() = nb::none(),
          nb::arg("method").none() = "prefixed", nb::arg("max_multiplicity").none() = 3,
          nb::arg("max_steps").none() = 1000, nb::arg("timeout_sec").none() = 10.0);

    // Written by hand: a new public class or function has to be added here as well as registered
    // above, or a star import misses it. The names taken from other modules are left out, though
    // they are attributes of this module.
    nb::list all;
    for (const char *n : {"PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
                          "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause",
                          "PrefixedResolutionProver", "prove_prefixed_resolution", "translate_ipc_to_fol",
                          "get_frame_axioms", "TranslationResolutionResult", "TranslationResolutionProver",
                          "prove_translation_resolution", "ConstructiveResolutionProver", "prove_resolution"})
        all.append(n);
    m.attr("__all__") = all;
}
