"""The classical engine says "saturated" only of a clause set without a
refutation: theorems whose refutations it once missed, nested equivalences,
and its agreement with the prover E on random problems rich in
equivalences, negated quantifiers and nesting."""

import pytest

from morvane.constructive.common import FALSUM
from morvane.core.ast import And, Constant, Exists, Forall, Iff, Implies, Not, Or, PredicateApp, Variable
from morvane.prover.engine import SaturationError, TheoremProver

from random_fol import equivalence_problem
from refutations import check_refutation, outcome, unjustified_steps
from tptp_out import eprover_available, problem_text, run_eprover

x, y = Variable(0), Variable(1)
a, b = Constant("a"), Constant("b")
p = PredicateApp("p", 0, ())


def q(t):
    return PredicateApp("q", 1, (t,))


def r(t, u):
    return PredicateApp("r", 2, (t, u))


def s(t):
    return PredicateApp("s", 1, (t,))


def prove(target, premises=(), **kw):
    return TheoremProver().prove(target=target, premises=list(premises), **kw)


needs_eprover = pytest.mark.skipif(not eprover_available(),
                                   reason="the outside prover E (Debian: eprover) is not installed")

NONE_Q = Forall(x, Not(q(x)))  # nothing is q

# Each makes, among its clauses, ~q(X) | ~q(Y) (nothing is q, with the
# variable renamed apart) beside clauses such as ~q(X) | q(b).  The first
# does not subsume the second: mapping both its literals onto one is no
# subsumption for a calculus without factoring of negative literals, and
# deleting ~q(X) | q(b) on that ground lost the refutation.
THEOREMS = [
    ("a formula equivalent to itself", Iff(NONE_Q, NONE_Q), []),
    ("equivalence of a conjunction under a quantifier", Iff(Forall(x, And(Not(q(x)), p)), And(NONE_Q, p)), []),
    ("both implications", And(Implies(NONE_Q, NONE_Q), Implies(Not(NONE_Q), Not(NONE_Q))), []),
    ("a disjunction of two contradictions", Not(Or(And(NONE_Q, q(a)), And(q(b), NONE_Q))), []),
    ("the same under a quantifier", Not(Exists(y, Or(And(NONE_Q, q(y)), And(q(b), NONE_Q)))), []),
    ("the clauses themselves", FALSUM, [Forall(x, Forall(y, Or(Not(q(x)), Not(q(y))))), Or(q(a), q(b)),
                                        Forall(x, Or(Not(q(x)), q(b))), Forall(y, Or(q(a), Not(q(y))))]),
    ("a negated quantifier against its dual", Iff(Not(Exists(x, q(x))), NONE_Q), []),
    ("an existential against a negated universal", Iff(Exists(x, q(x)), Not(NONE_Q)), []),
]

NON_THEOREMS = [
    ("nothing is q against everything is q", Iff(NONE_Q, Forall(x, q(x))), []),
    ("something is q against nothing is q", Iff(Exists(x, q(x)), NONE_Q), []),
    ("a negated existential against an existential", Iff(Not(Exists(x, q(x))), Exists(x, Not(q(x)))), []),
    ("an equivalence from one implication", Iff(NONE_Q, p), [Implies(p, NONE_Q)]),
]


@pytest.mark.parametrize("name, goal, premises", THEOREMS, ids=[t[0] for t in THEOREMS])
def test_theorems_are_proved(name, goal, premises):
    dag = prove(goal, premises, max_steps=2000)
    check_refutation(dag)
    if eprover_available():
        assert unjustified_steps(dag) == []


@pytest.mark.parametrize("name, goal, premises", NON_THEOREMS, ids=[t[0] for t in NON_THEOREMS])
def test_non_theorems_with_equivalences_saturate(name, goal, premises):
    with pytest.raises(SaturationError, match="saturated"):
        prove(goal, premises, max_steps=2000)


def chain(n, swapped):
    """n equivalences nested on their left side (on their right when
    `swapped`), the other side a quantified formula."""
    f = q(a)
    for k in range(n):
        side = Forall(x, Or(s(x), r(x, a))) if k % 2 else Exists(x, And(q(x), Not(s(x))))
        f = Iff(side, f) if swapped else Iff(f, side)
    return f


def test_nested_equivalences_are_named_not_copied():
    # Expanding an equivalence copies both sides, once for each sign: twelve
    # nested ones would make thousands of copies of the innermost side.  A
    # named side is defined once, by both implications.
    dag = prove(Iff(chain(12, False), chain(12, True)), max_steps=5000, timeout_sec=60)
    check_refutation(dag)
    assert "definition" in {step.rule for step in dag.steps}
    with pytest.raises(SaturationError):
        prove(Iff(chain(12, False), chain(11, True)), max_steps=5000, timeout_sec=60)


# ---------------------------------------------------------------------------
# Agreement with E on random problems rich in equivalences

SEEDS = range(0, 300)
CHUNK = 50


@needs_eprover
@pytest.mark.parametrize("chunk", range(0, len(SEEDS), CHUNK))
def test_agrees_with_eprover_on_equivalences(chunk):
    for seed in SEEDS[chunk:chunk + CHUNK]:
        target, premises = equivalence_problem(seed)
        ours = outcome(target, premises, max_steps=5000, timeout_sec=60)
        theirs = run_eprover(problem_text(target, premises), 5)
        if theirs in ("Theorem", "ContradictoryAxioms", "Unsatisfiable"):
            # Never saturated, and not left unproved either: these are easy.
            assert ours == "proved", (seed, ours, theirs)
        if theirs in ("CounterSatisfiable", "Satisfiable"):
            assert ours != "proved", (seed, ours, theirs)
