"""Reference cycles through formula nodes are found by the cyclic collector,
while nodes that cannot lie on a cycle stay out of its way."""
import gc
import tracemalloc

import pytest

from morvane.core.ast import (
    And, Constant, Equality, Forall, FunctionApp, Not, PredicateApp, Variable, VariableKind,
)
from morvane.core.sorts import Nat, ParameterizedSort, PrimitiveSort

from formulas import P, c, f, x

p = P(name="p")


class MyNot(Not):
    pass


class Box:
    """A mutable object that can be made to point back at a node."""


def through_subclass_not():
    m = MyNot(p)
    m.other = Not(m)


def through_subclass_and():
    m = MyNot(p)
    m.other = And(m, p)


def through_operand():
    b = Box()
    b.node = Not(b)


def through_term_in_atom():
    b = Box()
    b.node = PredicateApp("P", 1, (FunctionApp("f", 1, (Constant(b),)),))


def through_variable_kind():
    b = Box()
    b.node = Forall(Variable(0, kind=b), p)


def through_class_attribute():
    class Holder:
        pass

    Holder.node = Equality(x(0), Constant(Holder))


@pytest.mark.parametrize("make_cycle", [through_subclass_not, through_subclass_and, through_operand,
                                        through_term_in_atom, through_variable_kind,
                                        through_class_attribute])
def test_cycles_through_nodes_are_collected(make_cycle):
    rounds = 200_000 if make_cycle in (through_subclass_not, through_subclass_and) else 20_000
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        objects_before = len(gc.get_objects())
        for _ in range(rounds):
            make_cycle()
        gc.collect()
        kept = tracemalloc.get_traced_memory()[0] - before
        objects_kept = len(gc.get_objects()) - objects_before
    finally:
        tracemalloc.stop()
    assert not gc.garbage
    # Each round leaves at least 100 bytes and one tracked object when the
    # cycle is not found.
    assert kept < 256 * 1024 and objects_kept < 100, (kept, objects_kept)


def test_closed_nodes_stay_untracked():
    atom = P(x(0), f(x(1), c()))
    closed = [
        x(0), Variable(1, VariableKind.PREDICATE, sort=ParameterizedSort("L", (Nat,))), c(), f(x(0)), atom,
        atom.args, atom._free_vars, p, p._free_vars, Not(atom), And(atom, p), Forall(x(0), atom),
        Equality(x(0), c()), Not(5), Not(Variable),
    ]
    assert not any(gc.is_tracked(n) for n in closed)


def test_nodes_that_may_lie_on_a_cycle_are_tracked_and_show_their_fields():
    class S(PrimitiveSort):
        pass

    box = Box()
    open_nodes = [Not(box), And(p, Not(box)), Variable(0, sort=S("s")), Constant(box), Constant([1]), MyNot(p),
                  P(Constant(box)), P(x(0), Constant(box)), Forall(Variable(0, kind=box), p), Not(Box)]
    assert all(gc.is_tracked(n) for n in open_nodes)
    assert box in gc.get_referents(Not(box))
    atom = P(Constant(box))
    assert atom.args in gc.get_referents(atom) and atom._free_vars in gc.get_referents(atom)
