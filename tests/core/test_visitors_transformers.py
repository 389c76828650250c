"""ASTTransformer and the light SubstitutionTransformer."""
import contextlib
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane.core.ast import (
    And, Equality, Exists, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable, VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Nat
from morvane.core.visitors import ASTTransformer, SubstitutionTransformer

from formulas import P, c, f, x
from substitution_strategies import capturing_mappings, nested_quantifiers, renaming_cases
from visitor_cases import SECOND_ORDER, X, terms, trees, variables


def Q(*a):
    return P(*a, name="Q")


def R(*a):
    return P(*a, name="R")


class Identity(ASTTransformer):
    """Ordinary dispatch through the inherited handlers."""


def mapping_transformer(table):
    class Map(ASTTransformer):
        def visit_variable(self, node):
            return table.get(node, node)

    return Map()


@settings(max_examples=200, deadline=None)
@given(trees)
def test_identity_returns_the_same_object(node):
    assert ASTTransformer().visit(node) is node
    assert Identity().visit(node) is node


def test_unchanged_parts_are_shared():
    left, right = P(x(1)), Q(x(3))
    result = mapping_transformer({x(1): x(2)}).visit(And(left, right))
    assert result == And(P(x(2)), right) and result.right is right and result.left is not left


def test_equal_but_new_child_counts_as_changed():
    class Fresh(ASTTransformer):
        def visit_constant(self, node):
            return type(node)(node.name)

    node = Equality(c(), c())
    result = Fresh().visit(node)
    assert result == node and result is not node


def test_applications():
    nullary = f()

    class ToFormula(ASTTransformer):
        def visit_variable(self, node):
            return P()

    class Counting(ASTTransformer):
        calls = 0

        def visit_variable(self, node):
            Counting.calls += 1
            return node

    assert ToFormula().visit(nullary) is nullary
    for node in (f(x(1)), P(c(), x(1))):
        with pytest.raises(InvalidFormulaError, match="expected arity"):
            ToFormula().visit(node)
    v = x(1)
    Counting().visit(P(v, v))
    assert Counting.calls == 2
    # the rebuilt application keeps its symbol, arity and result sort
    term = FunctionApp("g", 1, (x(1),), return_sort=Nat)
    rebuilt = mapping_transformer({x(1): c()}).visit(term)
    assert rebuilt == FunctionApp("g", 1, (c(),), return_sort=Nat) and rebuilt.sort is Nat


@pytest.mark.parametrize("node", [
    Equality(x(1), c()),
    Not(Equality(x(1), c())),  # the Equality's check fires
    Forall(x(1), P()),         # the bound variable must stay a Variable
])
def test_kind_checks_are_assertions(node):
    class ToFormula(ASTTransformer):
        def visit_variable(self, node):
            return P()

    with pytest.raises(AssertionError) as err:
        ToFormula().visit(node)
    assert err.value.args == ()


def test_bound_variable_is_rewritten_like_any_variable():
    assert mapping_transformer({x(1): x(7)}).visit(Forall(x(1), P(x(1)))) == Forall(x(7), P(x(7)))


def test_second_order_keeps_its_variable():
    cls = SECOND_ORDER[0]
    node = cls(variable=X, body=P(x(1)))
    result = mapping_transformer({x(1): c()}).visit(node)
    assert type(result) is cls and result.variable is X and result.body == P(c())
    untouched = cls(variable=X, body=P())
    assert mapping_transformer({x(1): c()}).visit(untouched) is untouched


def test_assertion_mode_is_read_at_load_time():
    script = textwrap.dedent("""
        from morvane.core.ast import Equality, PredicateApp, Variable
        from morvane.core.visitors import ASTTransformer
        class ToFormula(ASTTransformer):
            def visit_variable(self, node):
                return PredicateApp("P", 0, ())
        result = ToFormula().visit(Equality(Variable(1), Variable(2)))
        print(type(result).__name__, type(result.left).__name__)
    """)
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["Equality", "PredicateApp"]


# ------------------------------------------------------------ substitution

def sub(mapping, node):
    return SubstitutionTransformer(mapping).visit(node)


@pytest.mark.parametrize("node, mapping, expected", [
    (P(x(1), x(2)), {x(1): f(x(2)), x(2): c()}, P(f(x(2)), c())),
    (And(Q(x(1)), Forall(x(1), Q(x(1)))), {x(1): c()}, And(Q(c()), Forall(x(1), Q(x(1))))),
    (Forall(x(1), P(x(1), x(2))), {x(2): f(x(3))}, Forall(x(1), P(x(1), f(x(3))))),
    (Forall(x(1), P(x(1), x(2))), {x(2): x(1)}, Forall(x(3), P(x(3), x(1)))),
    (Forall(x(1), P(x(1), x(2))), {x(2): x(1), x(9): c()}, Forall(x(10), P(x(10), x(1)))),
    (Forall(x(1), Q(x(1))), {x(5): x(1)}, Forall(x(6), Q(x(6)))),
    (Forall(x(1), Forall(x(3), R(x(1), x(3), x(2)))), {x(2): x(1)},
     Forall(x(3), Forall(x(4), R(x(3), x(4), x(1))))),
    (Exists(x(1), P(x(1), x(2))), {x(2): x(1)}, Exists(x(3), P(x(3), x(1)))),
    (SECOND_ORDER[1](variable=X, body=P(x(1))), {x(1): c()}, SECOND_ORDER[1](variable=X, body=P(c()))),
])
def test_substitution(node, mapping, expected):
    before = list(mapping.items())
    assert sub(mapping, node) == expected
    assert list(mapping.items()) == before


def test_substitution_identities():
    term = f(x(2))
    assert sub({x(1): c()}, x(5)) == x(5)
    v = x(5)
    assert sub({x(1): c()}, v) is v
    assert sub({x(1): term}, x(1)) is term
    node = Forall(x(1), Q(x(1)))
    result = sub({x(1): c()}, node)
    assert result == node and result is not node


def test_fresh_variable_keeps_sort_and_kind():
    b = Variable(1, VariableKind.PREDICATE, sort=Nat)
    fresh = Variable(3, VariableKind.PREDICATE, sort=Nat)
    assert sub({x(2): b}, Forall(b, P(b, x(2)))) == Forall(fresh, P(fresh, b))


def test_mapping_is_held_and_read_anew():
    mapping = {}
    t = SubstitutionTransformer(mapping)
    assert t.mapping is mapping
    mapping[x(1)] = c()
    assert t.visit(P(x(1))) == P(c())


@pytest.mark.parametrize("value, name", [([], "list"), (None, "NoneType"),
                                         (type("D", (dict,), {})(), "D")])
def test_mapping_must_be_a_dict(value, name):
    with pytest.raises(TypeError, match=rf"^Argument 'mapping' has incorrect type \(expected dict, got {name}\)$"):
        SubstitutionTransformer(value)


def test_failures_leave_the_mapping_alone():
    mapping = {x(1): c(), x(2): 5}
    with pytest.raises(TypeError, match="Unsupported AST node type: int"):
        sub(mapping, Forall(x(3), P(x(1))))
    assert mapping == {x(1): c(), x(2): 5}
    with pytest.raises(InvalidFormulaError):  # 5 is inserted, then dropped as a non-term
        sub({x(1): 5}, P(x(1)))


# ------------------------------------------- the native walk of the class

@contextlib.contextmanager
def handlers_replaced():
    """The class with one handler replaced by an equivalent: every visit then
    goes node by node through the handlers."""
    original = SubstitutionTransformer.visit_not
    SubstitutionTransformer.visit_not = lambda self, node: ASTTransformer.visit_not(self, node)
    try:
        yield
    finally:
        SubstitutionTransformer.visit_not = original


def joined(pieces, picks):
    """The pieces joined pairwise, again and again: parts stand at several places."""
    nodes = list(pieces)
    for i, j, k in picks:
        nodes.append((And, Or, Implies)[k](nodes[i % len(nodes)], nodes[j % len(nodes)]))
    return nodes[-1]


shared_trees = trees | st.builds(joined, st.lists(trees, min_size=1, max_size=3),
                                 st.lists(st.tuples(st.integers(0, 30), st.integers(0, 30), st.integers(0, 2)),
                                          max_size=10))
light_mappings = st.dictionaries(variables, terms | st.sampled_from([5, P(), Not(P())]), max_size=4)


def outcome(call, *args):
    try:
        return "ok", call(*args)
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        return type(e), str(e)


@settings(max_examples=400, deadline=None)
@given(shared_trees, light_mappings)
def test_native_walk_agrees_with_the_handlers(node, mapping):
    native = outcome(sub, dict(mapping), node)
    with handlers_replaced():
        steps = outcome(sub, dict(mapping), node)
    assert native == steps


@settings(max_examples=400, deadline=None)
@given(renaming_cases() | st.tuples(nested_quantifiers, capturing_mappings))
def test_renaming_at_nested_levels_agrees_with_the_handlers(case):
    node, mapping = case
    # the walk renames as it goes down; the handlers copy each renamed body
    native = outcome(sub, dict(mapping), node)
    with handlers_replaced():
        steps = outcome(sub, dict(mapping), node)
    assert native == steps


def test_shared_parts_are_substituted_once():
    node = Forall(x(0), P(x(0), x(1)))
    for _ in range(12):
        node = And(node, node)
    for mapping in ({x(1): c()}, {x(0): c(), x(1): f(x(0))}):
        result = sub(mapping, node)
        for _ in range(12):
            assert result.left is result.right
            result = result.left
        assert result == (Forall(x(0), P(x(0), c())) if len(mapping) == 1 else Forall(x(2), P(x(2), f(x(0)))))
