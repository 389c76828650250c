import random

import pytest
from hypothesis import given, settings, strategies as st

import canonical_reference as plain
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind, bound_variables, canonicalize_bound_variables, formula_depth,
    formula_size, free_variables,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Nat
from morvane.sol.ast_ext import ExistsFunc, ExistsPred, ForallPred, FunctionVariable, PredicateVariable

from formulas import P, c, f, x

X = PredicateVariable("X", 0, 1)


class ForallPredLookalike:
    """Not the extension's class, but named like one: recognised by name."""

    def __init__(self, body):
        self.variable = X
        self.body = body


ForallPredLookalike.__name__ = "ForallPred"


class CachedThing:
    """A foreign object that carries a free-variable cache."""

    _free_vars = frozenset({Variable(9)})


def Q(*a):
    return P(*a, name="Q")


def R(*a):
    return P(*a, name="R")


@pytest.mark.parametrize(
    "node, free, bound",
    [
        (x(3), {x(3)}, set()),
        (Variable(3, VariableKind.PREDICATE), {Variable(3, VariableKind.PREDICATE)}, set()),
        (c(), set(), set()),
        (f(x(1), c()), {x(1)}, set()),
        (Forall(x(0), P(x(0), x(1))), {x(1)}, {x(0)}),
        (Forall(x(0), P(Variable(0, sort=Nat))), {Variable(0, sort=Nat)}, {x(0)}),
        (And(P(x(0)), Forall(x(0), Q(x(0)))), {x(0)}, {x(0)}),
        (Forall(x(0), Forall(x(0), P(x(0)))), set(), {x(0)}),
        (Exists(x(1), Or(P(x(1)), Iff(Q(x(2)), Implies(P(), Not(R(x(1))))))), {x(2)}, {x(1)}),
        (ForallPred(variable=X, body=P(x(0))), {x(0)}, set()),
        (ExistsFunc(variable=FunctionVariable("g", 0, 1), body=Forall(x(4), P(x(4)))), set(), {x(4)}),
        (Not(Not(P())), set(), set()),
        (Equality(f(x(5)), x(6)), {x(5), x(6)}, set()),
        (ForallPredLookalike(Forall(x(1), P(x(1), x(2)))), {x(2)}, {x(1)}),
    ],
)
def test_free_and_bound_variables(node, free, bound):
    assert free_variables(node) == free
    assert bound_variables(node) == bound
    assert free_variables(node=node) == free


def test_results_are_fresh_sets():
    atom = P(x(1), x(2))
    first, second = free_variables(atom), free_variables(atom)
    assert first == second and first is not second and type(first) is set
    first.add(x(7))
    assert free_variables(atom) == {x(1), x(2)} and atom._free_vars == frozenset({x(1), x(2)})


def test_foreign_cache_is_used_but_not_for_bound_variables():
    assert free_variables(CachedThing()) == {Variable(9)}
    assert free_variables(And(P(), CachedThing())) == {Variable(9)}
    with pytest.raises(InvalidFormulaError, match="Unsupported AST node type: <class '.*CachedThing'>"):
        bound_variables(CachedThing())


@pytest.mark.parametrize("fn", [free_variables, bound_variables])
@pytest.mark.parametrize(
    "bad, shown",
    [("p", "<class 'str'>"), (None, "<class 'NoneType'>"), (Not(And(P(), 5)), "<class 'int'>")],
)
def test_unsupported_objects(fn, bad, shown):
    with pytest.raises(InvalidFormulaError) as info:
        fn(bad)
    assert str(info.value) == f"Unsupported AST node type: {shown}"


@pytest.mark.parametrize(
    "formula, depth, size",
    [
        (P(), 1, 1),
        (P(x(0), f(x(1), c())), 1, 5),
        (Equality(f(x(0), c()), x(1)), 1, 5),
        (Forall(x(0), Implies(P(x(0)), Not(Q()))), 4, 7),
        (ForallPred(variable=X, body=P(x(0))), 2, 3),
        (Iff(Exists(x(0), P()), Or(P(), And(P(), P()))), 4, 9),
    ],
)
def test_depth_and_size(formula, depth, size):
    assert formula_depth(formula) == depth
    assert formula_size(formula) == size


def test_measure_errors_follow_visiting_order():
    with pytest.raises(InvalidFormulaError, match=r"^Expected Formula, got <class 'morvane\.core\.ast\.Variable'>$"):
        formula_depth(x(0))
    with pytest.raises(InvalidFormulaError, match=r"^Expected Formula, got <class 'morvane\.core\.ast\.Variable'>$"):
        formula_size(x(0))
    mixed = And("s", 5)
    with pytest.raises(InvalidFormulaError, match="<class 'int'>"):
        formula_depth(mixed)  # the right side is measured first
    with pytest.raises(InvalidFormulaError, match="<class 'str'>"):
        formula_size(mixed)  # the left side is measured first
    odd_atom = PredicateApp("P", 1, (Forall(x(0), P()),))
    assert formula_depth(odd_atom) == 1
    with pytest.raises(InvalidFormulaError, match=r"^Expected Term, got <class 'morvane\.core\.ast\.Forall'>$"):
        formula_size(odd_atom)


def test_canonical_renumbering_worked_example():
    formula = And(Forall(x(3), P(x(3), x(0))), Exists(x(0), Forall(x(1), R(x(1), x(0), x(2)))))
    expected = And(Forall(x(1), P(x(1), x(0))), Exists(x(3), Forall(x(4), R(x(4), x(3), x(2)))))
    assert canonicalize_bound_variables(formula) == expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        (Forall(x(7), P(x(7))), Forall(x(0), P(x(0)))),
        (Forall(x(2), P(x(2))), Forall(x(0), P(x(0)))),
        (Forall(x(5), P(x(5), x(0))), Forall(x(1), P(x(1), x(0)))),
        (Forall(x(4), Forall(x(4), P(x(4)))), Forall(x(0), Forall(x(1), P(x(1))))),
        (Forall(x(9), P()), Forall(x(0), P())),
        (Forall(x(3), P(f(x(3), c()))), Forall(x(0), P(f(x(0), c())))),
        (Exists(x(1), Equality(x(1), f(x(1)))), Exists(x(0), Equality(x(0), f(x(0))))),
    ],
)
def test_canonical_renumbering(formula, expected):
    result = canonicalize_bound_variables(formula)
    assert result == expected
    assert canonicalize_bound_variables(result) == result
    assert free_variables(result) == free_variables(formula)


def test_renumbering_keeps_sort_kind_and_shares_objects():
    y = Variable(5, VariableKind.PREDICATE, sort=Nat)
    result = canonicalize_bound_variables(Forall(y, P(y)))
    z = result.variable
    assert (z.id, z.sort, z.kind) == (0, Nat, VariableKind.PREDICATE)
    assert result.body.args[0] is z  # one replacement object per quantifier

    free_x, const = x(1), c()
    original = And(P(free_x), Q(const))
    again = canonicalize_bound_variables(original)
    assert again == original and again is not original
    assert again.left.args[0] is free_x and again.right.args[0] is const


def test_renumbering_under_second_order_quantifier():
    node = ForallPred(variable=X, body=Forall(x(3), PredicateApp(X, 1, (x(3),))))
    result = canonicalize_bound_variables(node)
    assert type(result) is ForallPred and result.variable is X
    assert result.body == Forall(x(0), PredicateApp(X, 1, (x(0),)))


@pytest.mark.parametrize(
    "bad, message",
    [
        (x(0), "Unsupported Formula node: <class 'morvane.core.ast.Variable'>"),
        (Not(x(0)), "Unsupported Formula node: <class 'morvane.core.ast.Variable'>"),
        ("text", "Unsupported AST node type: <class 'str'>"),
        (And(P(), CachedThing()), f"Unsupported Formula node: {CachedThing!r}"),
        # A quantifier binding something that is no variable (no sort, or no kind).
        (Forall(1, P()), "Unsupported AST node type: <class 'int'>"),
        (Not(Exists(c(), P())), "Unsupported AST node type: <class 'morvane.core.ast.Constant'>"),
    ],
)
def test_renumbering_errors(bad, message):
    with pytest.raises(InvalidFormulaError) as info:
        canonicalize_bound_variables(bad)
    assert str(info.value) == message


def test_renumbering_passes_on_other_errors_of_a_bound_variable():
    class Faulty:
        sort = Nat

        @property
        def kind(self):
            raise ValueError("no kind today")

        def __hash__(self):
            return 0

    with pytest.raises(ValueError, match="no kind today"):
        canonicalize_bound_variables(Forall(Faulty(), P()))


# --- against the plain rendering, on random trees with shared parts ----------------

class MyAnd(And):
    pass


class MyForall(Forall):
    pass


def random_shared_formula(rng, steps=16, largest=400):
    """A formula built bottom-up from earlier parts, each picked again at
    will, so parts (quantified ones too) occur at several places and in
    several scopes; variables of a few ids, sorts and kinds, some free;
    subclasses and second-order quantifiers among the nodes.  Its tree stays
    below `largest` nodes."""
    variables = [x(i) for i in range(4)] + [Variable(1, sort=Nat), Variable(2, VariableKind.PREDICATE)]
    terms = variables + [c(), c("d")]
    for _ in range(3):
        terms.append(f(rng.choice(terms), rng.choice(terms), name=rng.choice("fg")))
    parts = []  # (formula, its size as a tree)
    for _ in range(3):
        atom = Equality(rng.choice(terms), rng.choice(terms)) if rng.random() < 0.2 else \
            P(*rng.sample(terms, rng.randrange(3)), name=rng.choice("PQ"))
        parts.append((atom, 1))
    for _ in range(steps):
        (a, na), (b, nb) = rng.choice(parts[-3:]), rng.choice(parts)
        kind = rng.randrange(7)
        if kind == 0:
            made = (Not(a), na + 1)
        elif kind in (1, 2) and na + nb < largest:
            made = (rng.choice([And, Or, Implies, Iff, MyAnd])(a, b), na + nb + 1)
        elif kind in (3, 4, 5):
            made = (rng.choice([Forall, Exists, MyForall])(rng.choice(variables), a), na + 1)
        else:
            made = (rng.choice([ForallPred, ExistsPred])(variable=X, body=a), na + 1)
        parts.append(made)
    return parts[-1][0]


@settings(max_examples=400, deadline=None)
@given(seed=st.integers(0, 2**32 - 1))
def test_free_variables_and_renumbering_agree_with_the_plain_rendering(seed):
    formula = random_shared_formula(random.Random(seed))
    assert free_variables(formula) == plain.free_variables(formula)
    assert canonicalize_bound_variables(formula) == plain.canonicalize_bound_variables(formula)
