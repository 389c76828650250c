"""DepthVisitor, SizeVisitor and FreeVariableCollector."""
import pytest
from hypothesis import given, settings

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Not, Or, PredicateApp, Variable,
    VariableKind, free_variables,
)
from morvane.core.sorts import Nat
from morvane.core.visitors import DepthVisitor, FreeVariableCollector, SizeVisitor

from formulas import P, c, f, x
from visitor_cases import F, SECOND_ORDER, X, trees


def Q(*a):
    return P(*a, name="Q")


# Subclasses take the ordinary dispatch path with the inherited handlers, so
# comparing them with the classes themselves checks the native walks.
class PlainDepth(DepthVisitor):
    pass


class PlainSize(SizeVisitor):
    pass


class PlainFree(FreeVariableCollector):
    pass


p = P()
SO = [cls(variable=X, body=p) for cls in SECOND_ORDER]


@pytest.mark.parametrize("node, depth, size", [
    (x(0), 1, 1),
    (c(), 1, 1),
    (f(), 1, 1),
    (p, 1, 1),
    (P(x(1)), 2, 2),
    (Equality(x(1), x(2)), 2, 3),
    (f(f(x(1)), c()), 3, 4),
    (Not(p), 2, 2),
    (And(p, p), 2, 3),
    (Forall(x(1), p), 2, 3),
    (Exists(x(1), p), 2, 3),
    (Forall(x(1), P(x(1))), 3, 4),
] + [(q, 2, 2) for q in SO])
def test_depth_and_size(node, depth, size):
    for d, s in ((DepthVisitor(), SizeVisitor()), (PlainDepth(), PlainSize())):
        assert d.visit(node) == depth
        assert s.visit(node) == size


def test_visit_order_and_bound_variable():
    def recording(base):
        class Rec(base):
            def __init__(self):
                self.seen = []

            def visit_predicate_app(self, node):
                self.seen.append(node.pred)
                return super().visit_predicate_app(node)

            def visit_variable(self, node):
                self.seen.append(node.id)
                return 0

        return Rec()

    a, b = Q(), P(x(1))
    d, s = recording(DepthVisitor), recording(SizeVisitor)
    d.visit(Forall(x(5), And(a, b)))
    s.visit(Forall(x(5), And(a, b)))
    assert d.seen == ["P", 1, "Q"]
    assert s.seen == [5, "Q", "P", 1]
    assert s.visit(Forall(x(1), P(x(1)))) == 2


def test_first_failure_follows_visit_order():
    node = And(Not(5), Not("s"))
    with pytest.raises(TypeError, match="str$"):
        DepthVisitor().visit(node)
    with pytest.raises(TypeError, match="int$"):
        SizeVisitor().visit(node)


def test_a_field_that_cannot_be_read_ends_the_handler():
    class Odd:
        left = variable = p

        @property
        def right(self):
            raise LookupError("right")

        @property
        def body(self):
            raise LookupError("body")

    for handler in ("visit_and", "visit_equality", "visit_forall", "visit_exists"):
        for visitor in (DepthVisitor(), SizeVisitor(), FreeVariableCollector()):
            with pytest.raises(LookupError):
                getattr(visitor, handler)(Odd())


def test_results_are_converted_to_int():
    class Half(DepthVisitor):
        def visit_variable(self, node):
            return 1.75

    class Sticky:
        def __radd__(self, other):
            return "many"

    class Text(SizeVisitor):
        def visit_constant(self, node):
            return Sticky()

    class Nothing(DepthVisitor):
        def visit_not(self, node):
            return None

    assert Half().visit(P(x(1))) == 2 and type(Half().visit(P(x(1)))) is int
    assert Half().visit(x(1)) == 1.75  # leaves are not converted
    with pytest.raises(TypeError, match="^Expected int, got str$"):
        Text().visit(Equality(c(), c()))
    assert Nothing().visit(Not(p)) is None


def test_symbols_are_not_measured():
    strange = PredicateApp(X, 1, (FunctionApp(F, 0, (), return_sort=Nat),))
    assert DepthVisitor().visit(strange) == 2 and SizeVisitor().visit(strange) == 2


# --------------------------------------------------------- free variables

def x1k(kind):
    return Variable(1, kind)


@pytest.mark.parametrize("node, expected", [
    (c(), set()),
    (f(), set()),
    (Forall(x(1), And(P(x(1)), Exists(x(2), P(x(2))))), set()),
    (Forall(x(1), P(x(1), x(2))), {x(2)}),
    (Forall(x(1), And(P(x(1)), Exists(x(1), Q(x(1))))), set()),
    (And(P(x(1)), Forall(x(1), Q(x(1)))), {x(1)}),
    (Forall(Variable(1, sort=Nat), P(x(1))), {x(1)}),
    (Forall(x1k(VariableKind.PREDICATE), P(x(1))), {x(1)}),
    (P(x1k(VariableKind.FUNCTION)), {x1k(VariableKind.FUNCTION)}),
    (SO[0].__class__(variable=X, body=P(x(1))), {x(1)}),
    (Equality(f(x(1), x(2)), x(3)), {x(1), x(2), x(3)}),
])
def test_free_variables(node, expected):
    for collector in (FreeVariableCollector(), PlainFree()):
        assert collector.visit(node) == expected


def test_free_variable_sets_are_fresh_and_owned():
    node = And(P(x(1)), P(x(2)))
    first, second = FreeVariableCollector().visit(node), FreeVariableCollector().visit(node)
    assert type(first) is set and first is not second
    first.add(x(9))
    assert FreeVariableCollector().visit(node) == {x(1), x(2)} == second


def test_not_hands_up_the_operand_set():
    made = []

    class Spy(FreeVariableCollector):
        def visit_predicate_app(self, node):
            made.append(super().visit_predicate_app(node))
            return made[-1]

    assert Spy().visit(Not(P(x(1)))) is made[0]


def test_result_checks():
    class Frozen(FreeVariableCollector):
        def visit_variable(self, node):
            return frozenset({node})

    with pytest.raises(TypeError, match="^Expected set, got frozenset$"):
        Frozen().visit(And(P(), Not(x(1))))
    # applications merge whatever iterable comes back
    assert Frozen().visit(P(x(1), x(2))) == {x(1), x(2)}


@settings(max_examples=300, deadline=None)
@given(trees)
def test_native_walks_agree_with_the_handlers(node):
    assert DepthVisitor().visit(node) == PlainDepth().visit(node)
    assert SizeVisitor().visit(node) == PlainSize().visit(node)
    fv = FreeVariableCollector().visit(node)
    assert fv == PlainFree().visit(node)
    if not isinstance(node, tuple(SECOND_ORDER)):
        assert fv == free_variables(node)


@pytest.mark.parametrize("shape, first", [
    (lambda a, b: And(P(a), Forall(x(3), P(b, x(2)))), 0),
    (lambda a, b: And(Forall(x(1), P(a)), And(P(b), P(b))), 1),  # a is bound there
    (lambda a, b: Forall(c(), And(P(a), P(b))), 0),              # a binder that is no variable
])
@pytest.mark.parametrize("shared", [False, True])
def test_set_keeps_the_first_free_occurrence(shape, first, shared):
    pair = Variable(1), Variable(1)
    node = shape(*pair)
    if shared:
        node = Or(node, node)
    for collector in (FreeVariableCollector(), PlainFree()):
        (member,) = [v for v in collector.visit(node) if v == pair[0]]
        assert member is pair[first]
