"""Prefixed literals and clauses, prefixed clausification, and binary
resolution and factoring of prefixed clauses, in the native module and in
its plain-Python rendering."""
import dataclasses

import pytest

from morvane.constructive.common import FALSUM, VERUM
from morvane.core.ast import And, Implies, Or, PredicateApp

from resolution_cases import P, Q, clause, lit, native, reference, texts, word


@pytest.fixture(params=["native", "reference"])
def side(request):
    return native() if request.param == "native" else reference()


# ---------------------------------------------------------------------------
# Literals


def test_literal_fields_text_and_negation(side):
    L = lit(side, P, 0, "c0.V1")
    assert (L.polarity, L.atom, L.prefix) == (0, P, word(side.X, "c0.V1"))
    assert L.to_string() == str(L) == "P^0:c0.V1"
    n = L.negate()
    assert type(n) is side.R.PrefixedLiteral and n.polarity == 1 and n.prefix == L.prefix and n.atom == L.atom
    assert n.negate() == L and n != L
    assert lit(side, P, 1, "eps").to_string() == "P^1:eps"
    assert side.R.PrefixedLiteral(word(side.X, "c0"), 1, P) == lit(side, P, 1, "c0")  # by position


def test_literal_texts_of_falsum_and_verum(side, monkeypatch):
    calls = []
    printer = side.R.to_string

    def spy(formula):
        calls.append(formula)
        return printer(formula)

    monkeypatch.setattr(side.R, "to_string", spy)
    assert lit(side, FALSUM, 1, "c0").to_string() == "_bot^1:c0" and calls == []
    assert lit(side, VERUM, 0, "c0").to_string() == printer(VERUM) + "^0:c0" and calls == [VERUM]


def test_literal_equality_hash_and_immutability(side):
    a, b = lit(side, P, 1, "c0.V1"), lit(side, P, 1, "c0.V1")
    assert a == b and hash(a) == hash(b) and a is not b
    assert a != lit(side, P, 0, "c0.V1") and a != lit(side, P, 1, "c0") and a != lit(side, Q, 1, "c0.V1")
    assert a != ("c0.V1", 1, P)
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.polarity = 0
    with pytest.raises((AttributeError, TypeError)):
        a.extra = 1  # no per-object attribute store
    assert a.polarity == 1


def test_literal_substitution_variables_and_constants(side):
    X = side.X
    L = lit(side, P, 1, "c0.V1")
    s = X.PrefixSubstitution({X.PrefixVariable("V1"): (X.PrefixConstant("c1"), X.PrefixVariable("V2"))})
    m = L.substitute(s)
    assert m == lit(side, P, 1, "c0.c1.V2") and L == lit(side, P, 1, "c0.V1")
    assert L.variables() == {X.PrefixVariable("V1")} and L.constants() == {X.PrefixConstant("c0")}
    got = L.variables()
    got.add("x")
    assert L.variables() == {X.PrefixVariable("V1")}


def test_literal_sets_must_be_sets(side):
    class Odd:
        def variables(self):
            return [1]

        def constants(self):
            return None

    L = side.R.PrefixedLiteral(Odd(), 1, P)
    with pytest.raises(TypeError, match="^Expected set, got list$"):
        L.variables()
    assert L.constants() is None


# ---------------------------------------------------------------------------
# Clauses


def test_empty_clause(side):
    e = side.R.PrefixedClause()
    assert len(e) == 0 and e.is_empty() and not e and e.to_string() == str(e) == "[]"
    assert e.variables() == set() and e.constants() == set()
    assert e.literals == frozenset()


def test_clause_text_sorted_and_order_free(side):
    a, b, f = lit(side, Q, 0, "c0.c1"), lit(side, P, 1, "c0"), lit(side, FALSUM, 1, "c0")
    lower = lit(side, PredicateApp("p", 0, ()), 0, "c0")
    c1 = side.R.PrefixedClause(frozenset([a, b, f, lower]))
    c2 = side.R.PrefixedClause(frozenset([lower, f, b, a]))
    assert c1 == c2 and hash(c1) == hash(c2) and len(c1) == 4
    # Character-code order: upper case, then "_bot", then lower case.
    assert c1.to_string() == str(c2) == "[ P^1:c0, Q^0:c0.c1, _bot^1:c0, p^0:c0 ]"
    # Polarity 0 before 1 for equal atom texts.
    assert clause(side, lit(side, P, 1, "c0"), lit(side, P, 0, "c0")).to_string() == "[ P^0:c0, P^1:c0 ]"


def test_clause_substitution_merges_literals(side):
    X = side.X
    c = clause(side, lit(side, P, 1, "V1"), lit(side, P, 1, "c1"))
    assert len(c) == 2 and c.is_empty() is False
    s = X.PrefixSubstitution({X.PrefixVariable("V1"): (X.PrefixConstant("c1"),)})
    merged = c.substitute(s)
    assert type(merged) is side.R.PrefixedClause and len(merged) == 1 and merged == clause(side, lit(side, P, 1, "c1"))
    other = X.PrefixSubstitution({X.PrefixVariable("V9"): ()})
    assert c.substitute(other) == c
    assert c.variables() == {X.PrefixVariable("V1")} and c.constants() == {X.PrefixConstant("c1")}
    vs = c.variables()
    vs.clear()
    assert c.variables() == {X.PrefixVariable("V1")}


def test_distinct_members(side):
    # Literals that differ only in polarity, or only in prefix, are both members.
    assert len(clause(side, lit(side, P, 1, "c0"), lit(side, P, 0, "c0"))) == 2
    assert len(clause(side, lit(side, P, 1, "c0"), lit(side, P, 1, "c0.c1"))) == 2
    assert len(clause(side, lit(side, P, 1, "c0"), lit(side, P, 1, "c0"))) == 1


def test_clause_is_frozen_with_one_field(side):
    c = clause(side, lit(side, P, 1, "c0"))
    assert [f.name for f in dataclasses.fields(c)] == ["literals"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.literals = frozenset()
    with pytest.raises((AttributeError, TypeError)):
        c.extra = 1


# ---------------------------------------------------------------------------
# Prefixed clausification


def test_clausify_p_implies_p(side):
    clauses, tree = side.R.clausify_prefixed(Implies(P, P))
    assert isinstance(clauses, list) and texts(clauses) == ["[ P^0:c0.c1, P^1:c0.c1.V1 ]"]
    assert isinstance(tree, side.M.FormulaTree)


def test_clausify_with_premises_in_order(side):
    clauses, _ = side.R.clausify_prefixed(Q, [Implies(P, Q), P])
    assert texts(clauses) == ["[ P^0:c0.V1, P^1:c0.V3, Q^0:c0 ]", "[ P^1:c0.V3, Q^0:c0, Q^1:c0.V1.V2 ]"]


def test_clausify_merges_equal_leaves_and_keeps_equal_clauses(side):
    clauses, _ = side.R.clausify_prefixed(Or(P, P))
    assert texts(clauses) == ["[ P^0:c0 ]"] and len(clauses[0]) == 1
    clauses, _ = side.R.clausify_prefixed(And(P, P))
    assert texts(clauses) == ["[ P^0:c0 ]", "[ P^0:c0 ]"] and clauses[0] == clauses[1]


@pytest.mark.parametrize("premises", [None, [], ()])
def test_clausify_without_premises(side, premises):
    clauses, tree = side.R.clausify_prefixed(Implies(P, Q), premises)
    assert texts(clauses) == ["[ P^1:c0.c1.V1, Q^0:c0.c1 ]"]
    assert tree.premises == () or list(tree.premises) == []


@pytest.mark.parametrize("mult, same_as", [(0, 1), (-3, 1), (2.9, 2), (True, 1)])
def test_clausify_multiplicity_conversion(side, mult, same_as):
    goal = Implies(Implies(Implies(P, Q), P), P)
    got, _ = side.R.clausify_prefixed(goal, None, mult)
    want, _ = side.R.clausify_prefixed(target=goal, premises=None, multiplicity=same_as)
    assert texts(got) == texts(want)


def test_clausify_errors(side):
    with pytest.raises(TypeError, match=r"^Argument 'multiplicity' has incorrect type \(expected int, got str\)$"):
        side.R.clausify_prefixed(P, None, "2")
    with pytest.raises(TypeError):
        side.R.clausify_prefixed()
    with pytest.raises(TypeError):
        side.R.clausify_prefixed(P, None, 1, 2)
    with pytest.raises(TypeError):
        side.R.clausify_prefixed(P, 5)


def test_clausify_is_fresh_every_call(side):
    a, ta = side.R.clausify_prefixed(Implies(P, Implies(Q, P)))
    b, tb = side.R.clausify_prefixed(Implies(P, Implies(Q, P)))
    assert a == b and ta is not tb and texts(a) == texts(b)


# ---------------------------------------------------------------------------
# Binary resolution and factoring


def test_resolution_of_complementary_units(side):
    X = side.X
    c1 = clause(side, lit(side, P, 1, "c0.V1"))
    c2 = clause(side, lit(side, P, 0, "c0.c0"))
    [(resolvent, unifier, l1, l2)] = side.R.resolve_prefixed_clauses(c1, c2)
    assert resolvent == side.R.PrefixedClause() and resolvent.is_empty()
    assert unifier.mapping == {X.PrefixVariable("V1"): (X.PrefixConstant("c0"),)}
    assert (l1, l2) == (lit(side, P, 1, "c0.V1"), lit(side, P, 0, "c0.c0"))


def test_factoring_of_two_literals(side):
    X = side.X
    c = clause(side, lit(side, P, 1, "c0.V1"), lit(side, P, 1, "c0.c0"))
    [(factor, unifier, l1, l2)] = side.R.factor_prefixed_clause(c)
    assert factor == clause(side, lit(side, P, 1, "c0.c0"))
    assert unifier.mapping == {X.PrefixVariable("V1"): (X.PrefixConstant("c0"),)}
    assert {l1, l2} == set(c.literals)


def test_nothing_to_resolve_or_factor(side):
    e = side.R.PrefixedClause()
    c = clause(side, lit(side, P, 1, "c0"))
    assert side.R.resolve_prefixed_clauses(e, c) == [] == side.R.resolve_prefixed_clauses(c, e)
    assert side.R.factor_prefixed_clause(e) == []
    # Complementary literals whose prefixes clash give nothing.
    assert side.R.resolve_prefixed_clauses(clause(side, lit(side, P, 1, "c0.c1")),
                                           clause(side, lit(side, P, 0, "c0.c2"))) == []


def test_start_substitution_is_extended_and_left_alone(side):
    X = side.X
    start = X.PrefixSubstitution({X.PrefixVariable("V9"): (X.PrefixConstant("c5"),)})
    before = dict(start.mapping)
    c1 = clause(side, lit(side, P, 1, "c0.V1"), lit(side, Q, 1, "c0"))
    c2 = clause(side, lit(side, P, 0, "c0.c1"))
    results = side.R.resolve_prefixed_clauses(c1, c2, start)
    assert results and start.mapping == before
    for resolvent, u, _, _ in results:
        assert u.mapping[X.PrefixVariable("V9")] == (X.PrefixConstant("c5"),) and u is not start
    assert results[0][0] == clause(side, lit(side, Q, 1, "c0"))


def test_self_resolution_visits_each_pair_twice(side):
    c = clause(side, lit(side, P, 1, "c0.V1"), lit(side, P, 0, "c0"))
    results = side.R.resolve_prefixed_clauses(c, c)
    assert len(results) == 2
    for resolvent, u, l1, l2 in results:
        assert resolvent == c.substitute(u) and l1 != l2


def test_admissibility_filters_only_with_a_tree(side):
    # The goal ((P -> P) -> Q) -> Q: the premise-side copy of P -> P is
    # closed only by unifiers that break the tree's order.
    clauses, tree = side.R.clausify_prefixed(Implies(Implies(P, Q), Implies(P, Q)))
    X = side.X
    V = X.PrefixVariable("V9")
    c1 = clause(side, lit(side, P, 1, "c0.c1.c2.V1"))
    c2 = clause(side, lit(side, P, 0, "c0.c1.V9"))
    free = side.R.resolve_prefixed_clauses(c1, c2)
    assert free
    # With V9 made to stand under the constant it would have to contain.
    tree.tree_order.setdefault(V, set()).add(X.PrefixConstant("c2"))
    tree.tree_order.setdefault(X.PrefixConstant("c1"), set()).add(V)
    filtered = side.R.resolve_prefixed_clauses(c1, c2, None, tree)
    assert len(filtered) < len(free)
    assert all(side.X.is_admissible(tree, u) for _, u, _, _ in filtered)


def test_merging_in_resolvents(side):
    c1 = clause(side, lit(side, P, 1, "c0.V1"), lit(side, Q, 1, "c0.V1"))
    c2 = clause(side, lit(side, P, 0, "c0.c1"), lit(side, Q, 1, "c0.c1"))
    results = side.R.resolve_prefixed_clauses(c1, c2)
    assert [len(r[0]) for r in results] == [1] and results[0][0] == clause(side, lit(side, Q, 1, "c0.c1"))
