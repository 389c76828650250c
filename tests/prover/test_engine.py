"""The classical first-order engine: proofs, failures, and its agreement with
the outside prover E."""

import pytest

from morvane.config import SolverConfig
from morvane.constructive.common import FALSUM, VERUM
from morvane.core.ast import (And, Constant, Equality, Exists, Forall, FunctionApp, Implies, Not, Or,
                              PredicateApp, Variable)
from morvane.core.sorts import Ind, Nat
from morvane.prover import engine
from morvane.prover.engine import (EngineError, ProofNotFoundError, ResourceLimitError, SaturationError,
                                   TheoremProver, UnsupportedFormulaError)
from morvane.prover.proof import ProofDAG
from morvane.sol.ast_ext import ForallPred, PredicateVariable

import pelletier
from deep import SANITIZED, deep_formula, deep_term
from interrupts import call_in_child
from random_fol import random_problem
from refutations import check_refutation, outcome
from tptp_out import eprover_available, problem_text, run_eprover

x, y = Variable(0), Variable(1)
a, b = Constant("a"), Constant("b")


def P(*args, name="P"):
    return PredicateApp(name, len(args), tuple(args))


def f(t):
    return FunctionApp("f", 1, (t,))


def prove(target, premises=(), **kw):
    return TheoremProver().prove(target=target, premises=list(premises), **kw)


# ---------------------------------------------------------------------------
# Proofs and their objects

def test_modus_ponens_and_the_proof_object():
    dag = prove(P(a), [Forall(x, P(x))])
    check_refutation(dag)
    assert [(s.rule, s.parents, s.clause) for s in dag.steps] == [
        ("axiom", (), "P(X0)"), ("negated_goal", (), "~P(a)"), ("resolution", (2, 1), "$false")]
    assert dag.to_dict() == {"root": 3, "steps": [
        {"id": 1, "rule": "axiom", "parents": [], "clause": "P(X0)"},
        {"id": 2, "rule": "negated_goal", "parents": [], "clause": "~P(a)"},
        {"id": 3, "rule": "resolution", "parents": [2, 1], "clause": "$false"}]}
    assert str(dag) == dag.to_string() == "\n".join([
        "=== Resolution Refutation (3 steps) ===",
        "  [1] P(X0) (axiom)", "  [2] ~P(a) (negated_goal)", "  [3] $false (resolution from 2, 1)"])


def test_factoring_is_needed_and_recorded():
    # P(x) | P(y) and ~P(u) | ~P(v): no refutation by binary resolution
    # without factoring.  With P(x) | P(y) from the negated goal, it is
    # factored first; from a premise, subsumption resolution may shorten
    # ~P(u) | P(y) with it instead, which merges the two literals.
    dag = prove(Not(Forall(x, Forall(y, Or(P(x), P(y))))), [Forall(x, Forall(y, Or(Not(P(x)), Not(P(y)))))])
    check_refutation(dag)
    assert "factoring" in {s.rule for s in dag.steps}
    check_refutation(prove(Not(Forall(x, Forall(y, Or(Not(P(x)), Not(P(y)))))),
                           [Forall(x, Forall(y, Or(P(x), P(y))))]))


def test_same_problem_same_proof():
    target, premises = pelletier.PROBLEMS[0][2], pelletier.PROBLEMS[0][1]
    assert prove(target, premises) == prove(target, premises)


@pytest.mark.parametrize("name, premises, goal", pelletier.PROBLEMS, ids=[p[0] for p in pelletier.PROBLEMS])
def test_classic_problems(name, premises, goal):
    check_refutation(prove(goal, premises, max_steps=20000, timeout_sec=60))
    if eprover_available():
        assert run_eprover(problem_text(goal, premises), 10) == "Theorem"


@pytest.mark.parametrize("name, premises, goal", pelletier.NON_THEOREMS,
                         ids=[p[0] for p in pelletier.NON_THEOREMS])
def test_non_theorems_saturate(name, premises, goal):
    with pytest.raises(SaturationError, match="saturated"):
        prove(goal, premises)


def test_falsum_and_verum():
    check_refutation(prove(VERUM))
    check_refutation(prove(P(a), [FALSUM]))
    check_refutation(prove(Implies(FALSUM, P(a))))
    check_refutation(prove(Not(FALSUM)))
    for target, premises in ((FALSUM, []), (P(a), [VERUM]), (FALSUM, [Not(VERUM), P(a)][1:])):
        with pytest.raises(SaturationError):
            prove(target, premises)
    # Only the nullary atoms are special: "_bot" with an argument is an atom.
    with pytest.raises(SaturationError):
        prove(P(a), [PredicateApp("_bot", 1, (a,))])


def test_symbols_keyed_by_name_and_arity():
    # R/2 and R/1 are different predicates; no registration is needed.
    R2 = PredicateApp("R", 2, (a, a))
    R1 = PredicateApp("R", 1, (a,))
    with pytest.raises(SaturationError):
        prove(R1, [R2])
    check_refutation(prove(R1, [R2, Implies(R2, R1)]))
    with pytest.raises(SaturationError):
        prove(P(FunctionApp("f", 2, (a, a))), [Forall(x, P(FunctionApp("f", 1, (x,))))])


def test_skolem_symbols_never_meet_input_symbols():
    # The negated goal's Skolem constant is the engine's own, even when the
    # input has a constant of the name it prints with.
    sk1 = Constant("sk1")
    with pytest.raises(SaturationError):
        prove(Forall(x, P(x)), [P(sk1)])
    with pytest.raises(SaturationError):
        prove(Forall(x, P(x)), [P(FunctionApp("sk1", 0, ()))])
    check_refutation(prove(Exists(x, P(x)), [P(sk1)]))


def test_free_variables_are_universal():
    check_refutation(prove(P(a), [P(x)]))
    check_refutation(prove(P(x), [Forall(y, P(y))]))
    with pytest.raises(SaturationError):
        prove(P(x), [P(a)])


def test_sorts_are_respected():
    xn = Variable(0, sort=Nat)
    with pytest.raises(SaturationError):
        prove(P(a), [Forall(xn, P(xn))])
    check_refutation(prove(P(Constant("a", sort=Nat)), [Forall(xn, P(xn))]))


def test_occur_check():
    # P(x, f(x)) and ~P(y, y): unifying would need y = f(y).
    with pytest.raises(SaturationError):
        prove(Exists(x, P(x, x)), [Forall(x, P(x, f(x)))])


def test_definitional_naming_keeps_proofs_sound():
    # A disjunction of many conjunctions is named rather than distributed.
    conj = [And(P(a, name=f"A{i}"), P(a, name=f"B{i}")) for i in range(8)]
    big = conj[0]
    for c in conj[1:]:
        big = Or(big, c)
    dag = prove(Or(P(a, name="A0"), Or(P(a, name="A1"), Or(P(a, name="A2"), Or(P(a, name="A3"), Or(
        P(a, name="A4"), Or(P(a, name="A5"), Or(P(a, name="A6"), P(a, name="A7")))))))), [big], max_steps=10000)
    check_refutation(dag)
    assert "definition" in {s.rule for s in dag.steps}
    with pytest.raises(SaturationError):
        prove(P(a, name="A0"), [big], max_steps=10000)


# ---------------------------------------------------------------------------
# Bounds, configuration and failures

z = Variable(2)
# A transitive relation in which every element has a successor need not be
# reflexive anywhere (the integers under <), but no finite clause set shows
# it: the search goes on until a bound stops it.
HARD = (Exists(x, P(x, x)), [Forall(x, Exists(y, P(x, y))),
                             Forall(x, Forall(y, Forall(z, Implies(And(P(x, y), P(y, z)), P(x, z)))))])


def test_step_bound_and_configuration():
    with pytest.raises(ResourceLimitError, match="No proof within 5 steps"):
        prove(*HARD, max_steps=5)
    tp = TheoremProver(signature=None, config=SolverConfig(prover_max_steps=7, prover_timeout_sec=30.0))
    assert tp.config.prover_max_steps == 7 and tp.signature is None
    with pytest.raises(ResourceLimitError, match="No proof within 7 steps"):
        tp.prove(target=HARD[0], premises=HARD[1])
    with pytest.raises(ResourceLimitError, match="No proof within 3 steps"):
        tp.prove(target=HARD[0], premises=HARD[1], max_steps=3)
    # The same bound gives the same answer every time.
    def outcome(steps):
        try:
            return prove(*pelletier.PROBLEMS[16][2:], max_steps=steps).root
        except ResourceLimitError:
            return None
    assert [outcome(s) for s in (10, 60, 400)] == [outcome(s) for s in (10, 60, 400)]


def test_time_limit():
    with pytest.raises(ResourceLimitError, match=r"No proof within 0.0 seconds"):
        prove(*HARD, max_steps=10**9, timeout_sec=0)
    with pytest.raises(ResourceLimitError, match=r"No proof within 0.2 seconds"):
        prove(*HARD, max_steps=10**9, timeout_sec=0.2)


def test_a_time_limit_beyond_the_clock_is_no_limit():
    # 10**12 seconds overflowed the clock: the limit passed at once.
    for seconds in (1e12, 1e300):
        with pytest.raises(ResourceLimitError, match="No proof within 300 steps"):
            prove(*HARD, max_steps=300, timeout_sec=seconds)


# Work that grows without bound inside one part of a call: the time limit
# still ends the call (reading the input, the clausal form, the search, the
# proof).  Each runs in a child interpreter, so that an overrun fails the
# test instead of holding it up.
TIME_LIMIT_SETUP = """
from morvane.core.ast import Constant, Forall, FunctionApp, Implies, PredicateApp, Variable
from morvane.prover.engine import TheoremProver
x, a = Variable(0), Constant("a")
def P(name, *args): return PredicateApp(name, len(args), args)
def g(*args): return FunctionApp("g", len(args), args)
def shared(t, depth):  # 2^depth leaves; each level is one object
    for _ in range(depth):
        t = g(t, t)
    return t
"""

TIME_LIMIT_CASES = {
    # a clausal form with a term of 2^40 symbols
    "shared term": "target, premises = P('q', a), [Forall(x, P('s', shared(x, 40)))]",
    # every inference triples the term it instantiates
    "growing terms": "target, premises = P('q', a), [Forall(x, P('s', FunctionApp('f', 1, (x,)))), "
                     "Forall(x, Implies(P('s', x), P('s', g(x, x, x))))]",
    # an input of millions of nodes
    "large input": "from morvane.constructive.resolution import get_frame_axioms, translate_ipc_to_fol\n"
                   "from propositional import iff_chain\n"
                   "target = translate_ipc_to_fol(iff_chain(17))\n"
                   "premises = get_frame_axioms(['a%d' % i for i in range(1, 18)])",
    # a proof found at once whose clauses print as 2^24 symbols
    "long proof text": "target = P('s', shared(a, 24)); premises = [target]",
}


@pytest.mark.parametrize("case", TIME_LIMIT_CASES)
def test_the_time_limit_bounds_the_whole_call(case):
    setup = (TIME_LIMIT_SETUP + TIME_LIMIT_CASES[case] +
             "\ncall = lambda: TheoremProver().prove(target, premises, max_steps=10**12, timeout_sec=0.3)\n")
    how, _ = call_in_child(setup, patience=3)
    assert how == "ResourceLimitError"


def test_argument_errors():
    with pytest.raises(TypeError, match=r"Argument 'max_steps' has incorrect type \(expected int, got str\)"):
        prove(P(a), max_steps="5")
    with pytest.raises(TypeError):
        prove(P(a), timeout_sec="5")
    with pytest.raises(ValueError, match="nan"):
        prove(P(a), timeout_sec=float("nan"))
    with pytest.raises(TypeError):
        TheoremProver().prove(P(a), premises=5)
    # Values below the minimum are raised to it.
    with pytest.raises(ResourceLimitError, match="within 1 steps"):
        prove(*HARD, max_steps=-4)


@pytest.mark.parametrize("target, what", [
    (Equality(left=a, right=a), "Equality"),
    (ForallPred(variable=PredicateVariable("X", 0, 0), body=P(a)), "ForallPred"),
    (And(P(a), "text"), "a value that is no formula"),
    (P(P(a)), "PredicateApp"),
])
def test_unsupported_input(target, what):
    with pytest.raises(UnsupportedFormulaError, match=what):
        prove(target)


def test_every_failure_is_an_engine_error():
    assert issubclass(EngineError, Exception)
    for cls in (ProofNotFoundError, SaturationError, ResourceLimitError, UnsupportedFormulaError):
        assert issubclass(cls, EngineError) and cls.__module__ == "morvane.prover.engine"
    assert issubclass(SaturationError, ProofNotFoundError) and issubclass(ResourceLimitError, ProofNotFoundError)
    assert engine.__all__ == ["TheoremProver", "EngineError", "ProofNotFoundError", "SaturationError",
                              "ResourceLimitError", "UnsupportedFormulaError"]


def test_deep_input_never_crashes(deep_recursion_limit):
    # A formula 100,000 levels deep fits the stack (the sanitizer's frames are far larger).
    proof = prove(deep_formula(1000 if SANITIZED else 100_000), max_steps=10)
    assert isinstance(proof, ProofDAG) and len(proof.steps) == 3
    # Terms are read recursively, under the stack guard.
    with pytest.raises(RecursionError):
        prove(P(deep_term(100_000)), max_steps=10)
    with pytest.raises(SaturationError):
        prove(P(deep_term(1000)), max_steps=10)


# ---------------------------------------------------------------------------
# Agreement with E on random problems

SEEDS = range(0, 400)


@pytest.mark.skipif(not eprover_available(), reason="the outside prover E (Debian: eprover) is not installed")
@pytest.mark.parametrize("chunk", range(0, len(SEEDS), 50))
def test_agrees_with_eprover_on_random_problems(chunk):
    for seed in SEEDS[chunk:chunk + 50]:
        target, premises = random_problem(seed)
        ours = outcome(target, premises, max_steps=3000, timeout_sec=20)
        theirs = run_eprover(problem_text(target, premises), 5)
        # A proof is never of a non-theorem, and a saturated clause set is
        # never that of a theorem.
        assert not (ours == "proved" and theirs in ("CounterSatisfiable", "Satisfiable")), seed
        assert not (ours == "saturated" and theirs in ("Theorem", "ContradictoryAxioms", "Unsatisfiable")), seed
