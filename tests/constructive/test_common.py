"""Falsum, verum, atom tests, normalisation and weight."""
import pytest
from hypothesis import given, settings

import morvane.constructive.common as common
from morvane.constructive.common import (
    FALSUM, VERUM, _formula_weight, _is_atomic, _is_falsum, _is_verum, normalize_formula,
)
from morvane.core.ast import And, Equality, Forall, Iff, Implies, Not, Or, PredicateApp

from formulas import P, c, x
from visitor_cases import SECOND_ORDER, X, formulas

p, q, r = P(name="p"), P(name="q"), P(name="r")


def connectives(node):
    """Classes met from the root through connectives (leaves not entered)."""
    if isinstance(node, (Not, And, Or, Implies, Iff)):
        kids = [node.operand] if isinstance(node, Not) else [node.left, node.right]
        return {type(node)}.union(*map(connectives, kids))
    return set()


def test_exports_and_constants():
    assert common.__all__ == ["FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic",
                              "normalize_formula", "_formula_weight"]
    assert repr(FALSUM) == "PredicateApp(pred='_bot', arity=0, args=())"
    assert VERUM == PredicateApp(pred="_top", arity=0, args=())


@pytest.mark.parametrize("value, falsum, verum", [
    (FALSUM, True, False),
    (PredicateApp("_bot", 0, ()), True, False),
    (VERUM, False, True),
    (PredicateApp("_bot", 1, (c(),)), False, False),
    (None, False, False),
    (c("_bot"), False, False),
    (p, False, False),
])
def test_falsum_and_verum_tests(value, falsum, verum):
    assert _is_falsum(value) is falsum and _is_verum(formula=value) is verum


def test_falsum_test_returns_the_comparison_value():
    class Sym:
        index = arity = 0

        def __eq__(self, other):
            return 0

        __hash__ = object.__hash__

    assert _is_falsum(PredicateApp(Sym(), 0, ())) == 0


@pytest.mark.parametrize("value, atomic", [
    (FALSUM, True), (VERUM, True), (Equality(x(1), c()), True), (Forall(x(1), And(p, q)), True),
    (x(1), True), (None, True), (SECOND_ORDER[0](variable=X, body=Not(p)), True),
    (Not(p), False), (And(p, q), False), (Or(p, q), False), (Implies(p, q), False), (Iff(p, q), False),
])
def test_is_atomic(value, atomic):
    assert _is_atomic(value) is atomic


def test_normalisation_shapes():
    n = normalize_formula(Not(p))
    assert type(n) is Implies and n.left is p and n.right is FALSUM
    assert normalize_formula(Not(Not(p))) == Implies(Implies(p, FALSUM), FALSUM)
    n = normalize_formula(Iff(p, Not(q)))
    assert n == And(Implies(p, Implies(q, FALSUM)), Implies(Implies(q, FALSUM), p))
    assert n.left.right is n.right.left and n.left.left is n.right.right is p
    assert normalize_formula(Not(FALSUM)) == Implies(FALSUM, FALSUM)


@pytest.mark.parametrize("leaf", [Forall(x(1), Not(p)), FALSUM, VERUM, p, Equality(x(1), c()), "~p", None])
def test_leaves_come_back_unchanged(leaf):
    assert normalize_formula(leaf) is leaf


def test_subclass_nodes_come_back_as_the_plain_class():
    class MyAnd(And):
        pass

    n = normalize_formula(MyAnd(p, q))
    assert type(n) is And and n == And(p, q) and n is not And(p, q)


@settings(max_examples=200, deadline=None)
@given(formulas)
def test_normal_form_and_idempotence(formula):
    once = normalize_formula(formula)
    assert not connectives(once) & {Not, Iff}
    twice = normalize_formula(once)
    assert twice == once and hash(twice) == hash(once)
    assert (twice is once) == (not connectives(once))


@pytest.mark.parametrize("formula, weight", [
    (p, 1), (And(p, p), 3), (Implies(p, q), 3), (Implies(Implies(p, q), r), 7),
    (Implies(p, Implies(q, r)), 5), (Or(FALSUM, VERUM), 3), (Not(And(p, q)), 1), (Iff(p, q), 1),
    (Forall(x(1), And(p, q)), 1),
])
def test_weight(formula, weight):
    assert _formula_weight(formula) == weight


def test_weight_of_long_implication_chains_is_exact():
    left = right = p
    for _ in range(100):
        left, right = Implies(left, p), Implies(p, right)
    assert _formula_weight(left) == 2 ** 101 - 1
    assert _formula_weight(right) == 2 * 100 + 1
