"""How the classical engine's cost grows with its input: chains of one
connective nested on the right, a long clause, a long clause shortened by
as many unit clauses, many ground unit clauses of one predicate, and one
atom of many variables.  Each case is timed at n and 4n in one run (the
best of a few calls) and the ratio is held well under what the next power
of n would give.  What outgrows memory is refused by name."""

import pytest

from morvane.core.ast import And, Constant, Exists, Forall, Implies, Or, PredicateApp, Variable
from morvane.prover.engine import SaturationError, TheoremProver

from child import run_child_limited
from deep import SANITIZED
from chains import atoms, right
from growth import growth, least_cpu_time
from propositional import P, Q
from refutations import check_refutation


def prove(target, premises=(), **bounds):
    return TheoremProver().prove(target, list(premises), max_steps=10**9, **bounds)


def proves(target, premises=()):
    return lambda **bounds: prove(target, premises, **bounds)


def saturates(target, premises):
    def call(**bounds):
        with pytest.raises(SaturationError):
            prove(target, premises, **bounds)
    return call


def units_against_one_clause(n):
    # ~p0 | ... | ~pn against p0, ..., pn: the clause loses one literal per
    # unit, n + 1 resolution steps.
    ps = atoms(n + 1)

    def call(**bounds):
        dag = prove(right(And, ps), ps, **bounds)
        check_refutation(dag)
        assert [s.rule for s in dag.steps].count("resolution") == n + 1
    return call


def over(*args):
    return PredicateApp("P", len(args), tuple(args))


def ground_units(n):
    # P(c0), ..., P(c(n-1)) against ~P(c(n/2)): a refutation of three
    # steps, while each unit taken meets the units of its own atom only,
    # not every unit of P.
    cs = [Constant(f"c{i}") for i in range(n)]
    premises = [over(c) for c in cs]

    def call(**bounds):
        assert len(prove(over(cs[n // 2]), premises, **bounds).steps) == 3
    return call


def units_with_a_variable(n):
    # ∀x. P(ci, x) for each i against ~P(c(n/2), c0): as above, each unit
    # taken meets those of its first argument only.
    x = Variable(0)
    cs = [Constant(f"c{i}") for i in range(n)]
    premises = [Forall(x, over(c, x)) for c in cs]

    def call(**bounds):
        assert len(prove(over(cs[n // 2], cs[0]), premises, **bounds).steps) == 3
    return call


def one_atom_of_many_variables(n, goal=None):
    # ∀x0 ... x(n-1). P(x0, ..., x(n-1)) against ~P(c, ..., c) (one
    # unification of n bindings) or against an unrelated goal.
    xs = [Variable(i) for i in range(n)]
    premise = over(*xs)
    for x in reversed(xs):
        premise = Forall(x, premise)
    if goal is None:
        return proves(over(*[Constant("c")] * n), [premise])
    return saturates(goal, [premise])


def existentials_over_one_atom(n):
    # ∃x0 ... x(n-1). P(x0, ..., x(n-1)) against an unrelated goal: n
    # Skolem constants, each found without the free variables of its
    # quantifier (up to n of them for each, a set remembered per quantifier).
    xs = [Variable(i) for i in range(n)]
    premise = over(*xs)
    for x in reversed(xs):
        premise = Exists(x, premise)
    return saturates(Q, [premise])


# name -> (the call at size n, n, bound on the ratio of the times at 4n and n)
CASES = {
    # linear: a ratio of 4 to 6 (the tables outgrow the caches); a
    # quadratic clausal form or clause gives 16 and more
    "premise P & (P & ... & P)": (lambda n: proves(P, [right(And, [P] * n)]), 4000, 10),
    "goal P | (P | ... | P)": (lambda n: proves(right(Or, [P] * n), [P]), 4000, 10),
    "goal P -> (P -> ... -> P)": (lambda n: proves(right(Implies, [P] * n)), 4000, 10),
    "premise p0 | (p1 | ... | pn), one long clause": (lambda n: saturates(Q, [right(Or, atoms(n))]), 4000, 10),
    # the refutation itself holds n clauses of up to n literals: 16 at
    # most; each clause compared with every other one gave 64 and more
    "p0 & ... & pn from p0, ..., pn": (units_against_one_clause, 200, 32),
    # linear: each unit taken compared with every active one of its
    # predicate gave 9 to 16, each variable of the clausal form looked up
    # among the quantifiers around it 12 to 15 (measured on the premise
    # alone; with the refutation, whose small size fits the caches, the
    # ratio is 5 to 7 when linear and only 8 to 13 before)
    "P(c0), ..., P(cn) |- P(c(n/2))": (ground_units, 4000, 8),
    "all x. P(c0, x), ..., all x. P(cn, x) |- P(c(n/2), c0)": (units_with_a_variable, 4000, 8),
    # (n nested quantifiers: the sanitizer's larger frames stop the
    # engine's recursion at fewer levels)
    "all x0 ... xn. P(x0, ..., xn) |- P(c, ..., c)": (one_atom_of_many_variables, 1000 if SANITIZED else 16000, 10),
    "all x0 ... xn. P(x0, ..., xn) |- Q": (lambda n: one_atom_of_many_variables(n, Q), 1000 if SANITIZED else 32000, 8),
    # linear: 4 to 6; a set of free variables for every quantifier gave 12
    # and more
    "ex x0 ... xn. P(x0, ..., xn) |- Q": (existentials_over_one_atom, 1000 if SANITIZED else 8000, 8),
}


@pytest.mark.parametrize("case", CASES)
def test_cost_grows_as_the_input_does(case):
    make, n, bound = CASES[case]
    small, large = make(n), make(4 * n)
    # A slower engine stops at a limit (ResourceLimitError) instead of
    # running on.
    ratio = growth(least_cpu_time, small, lambda: large(timeout_sec=30), bound)
    assert ratio < bound, ratio


# A long clause against as many units, in a child with 256 MiB of address
# space to spare: the clauses of the search, or the text of the refutation
# (each clause of it printed anew), outgrow it, and the call says which.
@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("n", [4000, 8000])
def test_a_refutation_too_large_for_memory_is_refused_by_name(n):
    out = run_child_limited(f"""
        from morvane.core.ast import And
        from morvane.prover.engine import TheoremProver
        from chains import atoms, right
        ps = atoms({n} + 1)
        goal = right(And, ps)
        limit_memory(256 << 20)
        try:
            TheoremProver().prove(goal, ps, max_steps=10**9)
        except MemoryError as e:
            print(e)
    """)
    assert out.strip() in ("the clause set of the first-order search does not fit in memory",
                           "the text of the refutation does not fit in memory")


# ∃x0 (p & ∃x1 (p & ... P(x0, ..., x(n-1)))): the free variables of every
# conjunction of the chain are remembered (n squared of them in all).  In a
# child with 256 MiB of address space to spare, the clausifier stops at the
# memory policy's bound, well before the allocator would fail, and says so.
@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_free_variables_too_many_for_memory_are_refused_by_name():
    out = run_child_limited("""
        import resource
        from morvane.core.ast import And, Exists, PredicateApp, Variable
        from morvane.prover.engine import TheoremProver
        n = 12000
        xs = [Variable(i) for i in range(n)]
        p = PredicateApp("p", 0, ())
        premise = PredicateApp("P", n, tuple(xs))
        for x in reversed(xs):
            premise = Exists(x, And(p, premise))
        room = 256 << 20
        limit_memory(room)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
        try:
            TheoremProver().prove(PredicateApp("Q", 0, ()), [premise], max_steps=10**9)
        except MemoryError as e:
            print(e)
        rise = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before
        print(rise < room * 3 // 4)
    """)
    assert out.split("\n")[:2] == ["the clause set of the first-order search does not fit in memory", "True"], out
