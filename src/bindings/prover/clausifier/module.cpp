// morvane.prover.clausifier: clausal normal form of classical first-order
// formulas.
//
// `Literal` and `Clause` are frozen, slotted data classes made with the
// standard `dataclasses` facility (records.cpp).  Each step of the pipeline
// is a walk over the formula nodes (normal.cpp: implications, negation
// normal form, universals; standardize.cpp; skolem.cpp; distribute.cpp;
// extract.cpp: the clauses, whose distribution runs in the engine,
// prover/clausifier/cnf.hpp, without the interpreter lock; pipeline.cpp);
// the Skolem counters live in the module's namespace, where every draw
// looks them up.
#include <nanobind/nanobind.h>

#include "bindings/prover/clausifier/distribute.hpp"
#include "bindings/prover/clausifier/extract.hpp"
#include "bindings/prover/clausifier/normal.hpp"
#include "bindings/prover/clausifier/pipeline.hpp"
#include "bindings/prover/clausifier/records.hpp"
#include "bindings/prover/clausifier/skolem.hpp"
#include "bindings/prover/clausifier/standardize.hpp"
#include "bindings/prover/clausifier/state.hpp"
#include "bindings/core/substitutions/api.hpp"
#include "kit/binding.hpp"
#include "kit/gc.hpp"
#include "kit/method.hpp"
#include "kit/node.hpp"
#include "kit/records.hpp"
#include "kit/visitor.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace ast = morvane::ast;
namespace records = morvane::records;
namespace cz = morvane::clausifier;
using cz::S;
using morvane::check;

namespace {

// A step of the pipeline: the formula's conversion.  The steps make many
// nodes and no cycles: the cyclic collector stays off meanwhile (which also
// keeps collector callbacks, and a signal handler run inside one, from
// swallowing Ctrl-C).
void step(nb::module_ &m, const char *name, PyObject *(*fn)(PyObject *), const char *doc) {
    // The lambda copies the function pointer, so one wrapper serves every one-argument step.
    // `.none()` lets None through to the step, which then refuses it with its own exception
    // instead of a signature mismatch.
    records::def(
        m, name, doc,
        [fn](nb::handle formula) {
            // Declared before the call and alive until the lambda is left, so the pause covers the
            // whole conversion and also ends when check() throws. The step reports failure as NULL
            // with a Python exception set, which check() passes on.
            morvane::GcPause pause;
            return check(fn(formula.ptr()));
        },
        nb::arg("formula").none());
}

// A step that also takes the caller's signature.
void signed_step(nb::module_ &m, const char *name, PyObject *(*fn)(PyObject *, PyObject *), const char *doc) {
    // Leaving out `signature` and passing None are the same call: the step then receives the None
    // object, not a NULL pointer, and has to test for that.
    records::def(
        m, name, doc,
        [fn](nb::handle formula, nb::handle signature) {
            morvane::GcPause pause;
            return check(fn(formula.ptr(), signature.ptr()));
        },
        nb::arg("formula").none(), nb::arg("signature").none() = nb::none());
}

}  // namespace

// Runs at import, and the order matters: the shared state S and the imported names come first,
// because the counters, the record classes and the steps registered below rely on them.
NB_MODULE(clausifier, m) {
    morvane::translate_memory_errors();
    m.doc() = "Clausal normal form of classical first-order formulas.\n\n"
              "The pipeline to_cnf runs, each step also offered on its own: eliminate_implications, to_nnf, "
              "standardize_variables, skolemize (numbering Skolem symbols with two process-wide counters, "
              "restarted by reset_skolem_counters), drop_universals, distribute_cnf and formula_to_clauses, "
              "whose result is a list of Clause records of Literal records.";
    S.assertions = morvane::visitor::read_assertions_enabled();
    S.names.intern_all();
    // This is the module's live dictionary, not a copy. A name rebound in the module later, such
    // as `substitute_formula`, is therefore seen by the lookups the steps make through S.globals.
    S.globals = morvane::keep(m.attr("__dict__"));

    // import_names binds the names in this module, which is why they can be read back through
    // m.attr right afterwards.
    morvane::import_names(m, "itertools", {"count"});
    S.count = morvane::keep(m.attr("count"));
    morvane::import_names(m, "dataclasses", {"dataclass", "field"});
    morvane::import_names(m, "typing", {"FrozenSet", "List", "Optional", "Set"});
    morvane::import_names(m, "morvane.core.ast",
                          {"Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not",
                           "And", "Or", "Implies", "Iff", "Forall", "Exists", "free_variables", "bound_variables"});
    morvane::import_names(m, "morvane.core.sorts", {"Sort", "Ind"});
    morvane::import_names(m, "morvane.core.signature", {"Signature"});
    morvane::import_names(m, "morvane.core.substitutions", {"substitute_formula", "substitute_term"});
    // Kept for comparison by identity: as long as the namespace still holds this very object,
    // substitute() goes through the C API; any other object found there is called as an ordinary
    // Python callable.
    S.substitute_formula = morvane::keep(m.attr("substitute_formula"));
    S.ast = ast::import_ast_api();
    // The second import is skipped when the first failed, so the first exception stays the one
    // reported. The single test below covers both, as S.subst is NULL in either case.
    S.subst = S.ast ? morvane::substitutions::import_substitutions_api() : nullptr;
    if (!S.subst) throw nb::python_error();
    nb::module_ substitutions = nb::module_::import_("morvane.core.substitutions");
    // True only if both functions, as the substitutions module holds them, are the ones of
    // morvane.core.sorts. The answer is taken once, during import.
    S.plain_sorts = morvane::is_package_function(substitutions.attr("is_compatible").ptr(), "morvane.core.sorts",
                                                 "is_compatible") &&
                    morvane::is_package_function(substitutions.attr("sort_of_term").ptr(), "morvane.core.sorts",
                                                 "sort_of_term");

    // Puts the counters in place during import, so that a first skolemize or to_cnf finds them
    // without the caller having to reset anything.
    check(cz::reset_skolem_counters());
    records::def(
        m, "reset_skolem_counters",
        "Restart the Skolem numbering: the next Skolem constant is sk_c0 and the next Skolem function sk_f0.",
        [] { check(cz::reset_skolem_counters()); });

    // Needs Formula and Variable in the namespace already, so it has to follow the
    // morvane.core.ast import.
    cz::define_records(m, m.attr("Formula"), m.attr("Variable"));

    // The steps are registered in pipeline order. Each can be called on its own, so each tests the
    // node kinds itself rather than counting on an earlier step having run.
    step(m, "eliminate_implications", &cz::eliminate_implications,
         "Rewrite every implication A => B as ~A | B and every equivalence A <=> B as (~A | B) & (~B | A).\n\n"
         "Atoms come back as the very objects given; each converted side of an equivalence is one object, "
         "shared by its two occurrences.  ValueError \"Unsupported formula node: <class>\" for a node that is "
         "no atom, connective or first-order quantifier.");
    // Does not need eliminate_implications first. For example ~(P => Q) is rewritten to ~(~P | Q)
    // on the way and comes out as P & ~Q.
    step(m, "to_nnf", &cz::to_nnf,
         "Negation normal form: negations pushed down onto atoms (double negations removed, quantifiers "
         "dualised), implications and equivalences eliminated on the way.\n\n"
         "A negated atom comes back as the very Not object given.  ValueError \"Unsupported formula node: "
         "<class>\", or \"Unsupported negated formula operand: <class>\" under a negation, for anything else.");
    // If the largest variable id in the formula is 7, the outermost quantifier gets 8 and the next
    // one in pre-order 9, so no new variable can collide with a free one.
    step(m, "standardize_variables", &cz::standardize_variables,
         "Give every quantifier a fresh variable (same sort and kind), numbered in pre-order from one above "
         "the largest variable id of the formula; free variables stay.\n\n"
         "ValueError \"Unsupported formula: <class>\" for a node the walk does not take; InvalidFormulaError "
         "for a value that is no node.");
    // Expects negation normal form: an existential below a negation really acts as a universal.
    // With fresh counters, forall x. exists y. P(x, y) becomes forall x. P(x, sk_f0(x)), while an
    // existential outside every universal becomes sk_c0.
    signed_step(m, "skolemize", &cz::skolemize,
                "Replace every existential quantifier by a Skolem constant sk_cN, or a Skolem function sk_fN of "
                "the enclosing universal variables, registering each new symbol in `signature` when one is "
                "given (register_constant, register_function; an Exception they raise is ignored).\n\n"
                "Numbers come from two process-wide counters (see reset_skolem_counters).  ValueError "
                "\"Unsupported formula in skolemization: <class>\" for implications, equivalences and anything "
                "that is no atom, negation, conjunction, disjunction or quantifier.");
    // Must come after skolemize, which takes the arguments of a Skolem function from the enclosing
    // universal quantifiers; once those are gone, the dependency can no longer be read off the
    // formula.
    step(m, "drop_universals", &cz::drop_universals,
         "Remove the universal quantifiers; their variables stay free (existential quantifiers stay).\n\n"
         "ValueError \"Unsupported formula: <class>\" for implications, equivalences and non-formulas.");
    // The result can grow exponentially: (a & b) | (c & d) gives 4 disjunctions, and a disjunction
    // of n such pairs gives 2^n. Hence the MemoryError for a small input.
    step(m, "distribute_cnf", &cz::distribute_cnf,
         "Distribute disjunction over conjunction, giving a conjunction of disjunctions of literals for a "
         "quantifier-free formula in negation normal form.\n\n"
         "Atoms and negations come back as the objects given.  ValueError \"Unsupported formula in CNF "
         "distribution: <class>\" for quantifiers, implications, equivalences and non-formulas; MemoryError "
         "when the result would not fit in memory.");
    // A conjunct such as P | ~P adds nothing to the list, so there may be fewer clauses than
    // conjuncts.
    step(m, "formula_to_clauses", &cz::formula_to_clauses,
         "The clauses of a formula in conjunctive normal form: one Clause per conjunct, left to right, "
         "tautologies left out.\n\n"
         "ValueError \"Unexpected formula inside clause: <class>\" for a conjunct holding anything but "
         "disjunctions of atoms and negated atoms.");
    signed_step(m, "to_cnf", &cz::to_cnf,
                "The clauses of a first-order formula: eliminate_implications, to_nnf, standardize_variables, "
                "skolemize (with `signature`), drop_universals, distribute_cnf and formula_to_clauses in "
                "turn.\n\n"
                "Every step's exception propagates; MemoryError when the clauses would not fit in memory.");
    // The negation goes around the whole formula before the first step, so quantifiers swap roles:
    // forall x. P(x) turns into exists x. ~P(x) and, with fresh counters, yields the single clause
    // ~P(sk_c0).
    signed_step(m, "negate_and_clausify", &cz::negate_and_clausify,
                "The clauses of the negation of a formula (to_cnf of Not(formula)), for a refutation.");
}
