"""Binary resolution and factoring of prefixed clauses find their pairs
through classes of atoms and polarities: the results are those of the plain
double loop over the literals (the plain-Python rendering's code, run here
on the module's own records, prefixes and unification), and the work grows
with the clauses and the pairs, not with the square of the clauses."""
import random
import types

import pytest

from morvane.constructive import prefix as X
from morvane.constructive import resolution as R
from morvane.constructive.common import FALSUM
from morvane.core.ast import Implies, Or, PredicateApp

import resolution_reference
from growth import growth, least_cpu_time
from resolution_cases import P, Q, R_, S, word

ATOMS = [P, Q, R_, S, FALSUM]


def plain(fn):
    """The plain-Python rendering's `fn` over the module's records, prefixes
    and unification."""
    names = dict(vars(resolution_reference))
    names.update(PrefixSubstitution=X.PrefixSubstitution, unify_prefixes=R.unify_prefixes,
                 is_admissible=R.is_admissible, PrefixedClause=R.PrefixedClause)
    return types.FunctionType(fn.__code__, names, fn.__name__, fn.__defaults__)


plain_resolve = plain(resolution_reference.resolve_prefixed_clauses)
plain_factor = plain(resolution_reference.factor_prefixed_clause)


def literal(atom, polarity, text):
    return R.PrefixedLiteral(word(X, text), polarity, atom)


def random_literal(rng):
    syms = [rng.choice(["c0", "c1", "c2", "V1", "V2", "V3"]) for _ in range(rng.randint(1, 3))]
    # Now and then a polarity other than 0 and 1.
    polarity = rng.choice([0, 1] * 6 + [2])
    return literal(rng.choice(ATOMS), polarity, ".".join(syms))


def random_clause(rng):
    return R.PrefixedClause(frozenset(random_literal(rng) for _ in range(rng.randint(0, 9))))


def same(got, want):
    """Equal lists of (clause, unifier, literal, literal), the literals the
    input's own objects, and equal texts."""
    assert len(got) == len(want)
    for (c, u, l1, l2), (c0, u0, m1, m2) in zip(got, want):
        assert c == c0 and c.to_string() == c0.to_string()
        assert u.mapping == u0.mapping and str(u) == str(u0)
        assert l1 is m1 and l2 is m2


def test_random_clauses_as_the_double_loop():
    rng = random.Random(2611)
    _, tree = R.clausify_prefixed(Implies(Or(P, Implies(P, Q)), Or(Q, P)), [Implies(R_, S)], 2)
    start = X.PrefixSubstitution({X.PrefixVariable("V3"): (X.PrefixConstant("c1"),)})
    found = 0
    for _ in range(200):
        c1, c2 = random_clause(rng), random_clause(rng)
        subst = rng.choice([None, start])
        t = rng.choice([None, tree])
        want = plain_resolve(c1, c2, subst, t)
        same(R.resolve_prefixed_clauses(c1, c2, subst, t), want)
        same(R.resolve_prefixed_clauses(c1, c1, subst, t), plain_resolve(c1, c1, subst, t))
        factors = plain_factor(c1, subst, t)
        same(R.factor_prefixed_clause(c1, subst, t), factors)
        found += len(want) + len(factors)
    assert found > 200  # the cases do pair up


def test_the_unifications_are_asked_in_the_same_order(monkeypatch):
    rng = random.Random(7)
    for _ in range(40):
        c1, c2 = random_clause(rng), random_clause(rng)
        for name, native, reference in [("resolve", lambda: R.resolve_prefixed_clauses(c1, c2),
                                         lambda: plain_resolve(c1, c2)),
                                        ("factor", lambda: R.factor_prefixed_clause(c1),
                                         lambda: plain_factor(c1))]:
            asked = {}
            for side, call in [("native", native), ("reference", reference)]:
                seen = asked[side] = []

                def spy(p1, p2, start, seen=seen):
                    seen.append((p1, p2))
                    return X.unify_prefixes(p1, p2, start)

                monkeypatch.setattr(R, "unify_prefixes", spy)
                for fn in (plain_resolve, plain_factor):
                    monkeypatch.setitem(fn.__globals__, "unify_prefixes", spy)
                call()
            assert asked["native"] == asked["reference"], name
    monkeypatch.undo()


def test_atoms_without_a_hash_go_over_every_pair():
    # Records hold any value; a clause of a list of literals whose atoms are
    # lists has no hash to go by.
    a, b = literal(["p"], 1, "c0"), literal(["q"], 1, "c0.V1")
    odd = R.PrefixedClause([a, b])
    assert R.factor_prefixed_clause(odd) == plain_factor(odd) == []
    assert R.resolve_prefixed_clauses(odd, odd) == plain_resolve(odd, odd) == []
    # Equal atoms pair up, and the resolvent's set wants a hash: TypeError,
    # as in the double loop.
    c = R.PrefixedClause([a, literal(["p"], 0, "c0")])
    for call in (lambda: plain_resolve(c, c), lambda: R.resolve_prefixed_clauses(c, c)):
        with pytest.raises(TypeError):
            call()


def test_polarities_are_read_only_of_literals_that_may_pair():
    class NoPolarity:
        def __init__(self, atom):
            self.atom, self.prefix = atom, word(X, "c0")

        def substitute(self, subst):
            return self

    lone = R.PrefixedClause([NoPolarity(P), literal(Q, 1, "c0"), literal(Q, 1, "c0.V1")])
    other = R.PrefixedClause(frozenset([literal(Q, 0, "c1")]))
    factors = R.factor_prefixed_clause(lone)
    assert factors and len(factors[0][0]) == 2

    def key(results):
        return [(c, u.mapping, l1, l2) for c, u, l1, l2 in results]

    assert key(factors) == key(plain_factor(lone))
    assert R.resolve_prefixed_clauses(lone, other) == plain_resolve(lone, other) == []
    with pytest.raises(AttributeError):
        R.resolve_prefixed_clauses(lone, R.PrefixedClause(frozenset([literal(P, 0, "c1")])))


# ---------------------------------------------------------------------------
# Growth: n literals at n and 4n, in one run; the plain double loop grows
# 16-fold, the classes about 4-fold.


def literals(n, polarity=1, every=None):
    """p0, ..., p(n-1) at c0 with `polarity`; with `every`, each `every`-th
    literal's polarity flipped."""
    at = word(X, "c0")
    return [R.PrefixedLiteral(at, polarity if every is None or i % every else 1 - polarity,
                              PredicateApp(f"p{i}", 0, ())) for i in range(n)]


def factor_no_pair(n):
    c = R.PrefixedClause(frozenset(literals(n)))
    return lambda: R.factor_prefixed_clause(c)


def resolve_no_pair(n):
    # The same atoms in both clauses, all of one polarity.
    c1, c2 = R.PrefixedClause(frozenset(literals(n))), R.PrefixedClause(frozenset(literals(n)))
    return lambda: R.resolve_prefixed_clauses(c1, c2)


def resolve_one_pair(n):
    c1 = R.PrefixedClause(frozenset(literals(n)))
    c2 = R.PrefixedClause(frozenset(literals(n, every=n)))  # p0 flipped
    return lambda: R.resolve_prefixed_clauses(c1, c2)


CASES = {
    "factor_prefixed_clause, n atoms, no pair": factor_no_pair,
    "resolve_prefixed_clauses, n atoms each, no pair": resolve_no_pair,
    "resolve_prefixed_clauses, n atoms each, one pair": resolve_one_pair,
}


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, n, most = CASES[case], 1000, 8
    assert len(make(16)()) == (1 if "one pair" in case else 0)
    ratio = growth(least_cpu_time, make(n), make(4 * n), most)
    assert ratio < most, ratio
