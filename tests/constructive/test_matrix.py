"""Positions, position types, connections, the polarised formula tree and its
paths, each case run on the native module and on the plain-Python rendering."""
import dataclasses
import enum
import math

import pytest
from hypothesis import assume, given, settings, strategies as st

from morvane.core.ast import And, Forall, Iff, Implies, Not, Or, PredicateApp, Variable
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, VERUM

from deep import STACK_SCALE
from prefix_cases import IMPLEMENTATIONS, connective_formulas, layout, word
import matrix_reference as reference


@pytest.fixture(params=list(IMPLEMENTATIONS))
def m(request):
    return IMPLEMENTATIONS[request.param]


def atom(name):
    return PredicateApp(name, 0, ())


P, Q, R = atom("P"), atom("Q"), atom("R")


def formulas(max_leaves=8):
    return connective_formulas([P, Q, R, FALSUM, VERUM, Forall(Variable(0), P)], max_leaves)


def ids(positions):
    return [p.id for p in positions]


def order_of(tree):
    return {k.name: sorted(s.name for s in v) for k, v in tree.tree_order.items()}


def position(m, **kw):
    fields = dict(id=1, formula=P, polarity=1, pos_type=m.PositionType.ATOM, prefix=word(m, "c0.V1"))
    fields.update(kw)
    return m.Position(**fields)


# ---------------------------------------------------------------------------
# Module


def test_module_exports():
    from morvane.constructive import matrix, prefix

    assert matrix.__all__ == ["PositionType", "Position", "FormulaTree", "Connection"]
    assert matrix.Prefix is prefix.Prefix and matrix.PrefixVariable is prefix.PrefixVariable


# ---------------------------------------------------------------------------
# Position types, positions and connections


def test_position_type(m):
    T = m.PositionType
    assert [t.name for t in T] == ["ALPHA", "BETA", "PHI", "PSI", "ATOM"]
    assert all(t == t.name and t.value == t.name and isinstance(t, str) for t in T)
    assert T("PSI") is T.PSI and issubclass(T, enum.Enum)


def test_position_defaults_and_leaf_test(m):
    p = position(m)
    assert p.parent is None and p.children == () and p.symbol is None
    assert p.is_leaf()
    for t in ("ALPHA", "BETA", "PHI", "PSI"):
        assert not position(m, pos_type=m.PositionType[t]).is_leaf()
    assert position(m, pos_type="ATOM").is_leaf()


def test_position_text(m):
    assert str(position(m)) == position(m).to_string() == "P^1:c0.V1"
    assert position(m, formula=FALSUM, prefix=word(m, "c0.V2")).to_string() == "_bot^1:c0.V2"
    assert position(m, formula=VERUM, polarity=0, prefix=word(m, "")).to_string() == "_top^0:eps"
    f = Implies(And(P, Q), R)
    assert position(m, formula=f, polarity=0).to_string() == to_string(f) + "^0:c0.V1"


def test_position_record(m):
    a, b = position(m), position(m)
    assert a == b and a is not b
    with pytest.raises(TypeError):
        hash(a)
    b.children = (position(m, id=2),)
    assert a != b
    assert position(m, id=2) != position(m)
    assert dataclasses.is_dataclass(m.Position)
    assert [f.name for f in dataclasses.fields(m.Position)] == [
        "id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"]
    with pytest.raises(TypeError):
        m.Position(1, P, 1, m.PositionType.ATOM)


def test_connection(m):
    pos, neg = position(m), position(m, id=2, polarity=0, prefix=word(m, "c0"))
    c = m.Connection(positive=pos, negative=neg)
    assert str(c) == c.to_string() == "{P^1:c0.V1 <-> P^0:c0}"
    assert c == m.Connection(pos, neg) and c != m.Connection(neg, pos)
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.positive = neg
    assert m.Connection(pos, pos).positive is pos  # nothing is checked


def test_comparing_positions_of_two_trees(m):
    """Positions point up to their parent and down to their children; two
    equal trees built apart compare without running away."""
    f = Implies(Or(P, Q), And(Q, Implies(P, R)))
    t1, t2 = m.FormulaTree(f, [P, Implies(P, Q)], 2), m.FormulaTree(f, [P, Implies(P, Q)], 2)
    try:
        same = t1.leaves[0] == t2.leaves[0]
    except RecursionError:
        same = None
    assert same in (True, None)
    if m is IMPLEMENTATIONS.get("native"):
        assert same is True
        assert t1.root == t2.root and t1.leaves[1] != t2.leaves[0]
        c1 = m.Connection(t1.leaves[0], t1.leaves[1])
        assert c1 == m.Connection(t2.leaves[0], t2.leaves[1]) and c1 != m.Connection(t2.leaves[0], t2.leaves[2])
        other = m.FormulaTree(f, [P, Implies(P, R)], 2)
        assert t1.root != other.root and t1.leaves[1] != other.leaves[1]


# ---------------------------------------------------------------------------
# Formula tree


def test_worked_example_with_premises(m):
    t = m.FormulaTree(Q, [Implies(P, Q), P])
    assert t.target == Q and t.premises == (Implies(P, Q), P) and t.multiplicity == 1
    assert ids(t.positions) == [2, 3, 1, 4, 5, 6] and ids(t.leaves) == [2, 3, 4, 5]
    assert list(order_of(t)) == ["c0", "V1", "V2", "V3"]
    assert order_of(t) == {"c0": ["V1", "V3"], "V1": ["V2"], "V2": [], "V3": []}
    by_id = {p.id: p for p in t.positions}
    phi = by_id[1]
    assert phi.pos_type == m.PositionType.PHI and phi.symbol is None and str(phi.prefix) == "c0"
    assert phi.children == (by_id[2], by_id[3]) and by_id[2].parent is phi
    assert [(p.polarity, str(p.prefix)) for p in (by_id[2], by_id[3], by_id[4], by_id[5])] == [
        (0, "c0.V1"), (1, "c0.V1.V2"), (1, "c0.V3"), (0, "c0")]
    assert by_id[3].symbol == m.PrefixVariable("V2") and by_id[2].symbol is None
    root = t.root
    assert root is by_id[6] and root.pos_type == m.PositionType.BETA and root.formula == Q
    assert root.children == (by_id[1], by_id[4], by_id[5]) and root.parent is None and root.symbol is None
    assert all(c.parent is None for c in root.children)
    assert (t._counter, t._const_counter, t._var_counter) == (6, 0, 3)
    assert [ids(p) for p in t.get_paths()] == [[2, 4, 5], [3, 4, 5]]


def test_worked_example_identity(m):
    t = m.FormulaTree(Implies(P, P))
    assert t.root.id == 1 and t.root.pos_type == m.PositionType.PSI and str(t.root.prefix) == "c0.c1"
    assert t.root.symbol == m.PrefixConstant("c1")
    assert ids(t.leaves) == [2, 3] and ids(t.positions) == [2, 3, 1]
    assert [str(p) for p in t.leaves] == ["P^1:c0.c1.V1", "P^0:c0.c1"]
    assert order_of(t) == {"c0": ["c1"], "c1": ["V1"], "V1": []}
    paths = t.get_paths()
    assert len(paths) == 1 and paths[0][0] is t.leaves[0] and paths[0][1] is t.leaves[1]


def test_atomic_target(m):
    t = m.FormulaTree(P)
    assert t.root.id == 1 and t.root.is_leaf() and str(t.root.prefix) == "c0"
    assert t.positions == [t.root] and t.leaves == [t.root] and order_of(t) == {"c0": []}
    assert t.premises == () and m.FormulaTree(P, []).root.id == 1
    assert [ids(p) for p in t.get_paths()] == [[1]]


@pytest.mark.parametrize("given, expected", [(0, 1), (-4, 1), (2.9, 2), (True, 1), (3, 3)])
def test_multiplicity(m, given, expected):
    assert m.FormulaTree(P, multiplicity=given).multiplicity == expected


def test_argument_checks(m):
    with pytest.raises(TypeError, match=r"^Argument 'premises' has incorrect type \(expected list, got tuple\)$"):
        m.FormulaTree(P, (Q,))
    with pytest.raises(TypeError, match=r"expected list, got L\)$"):
        m.FormulaTree(P, type("L", (list,), {})())
    with pytest.raises(TypeError, match=r"^Argument 'multiplicity' has incorrect type \(expected int, got str\)$"):
        m.FormulaTree(P, (Q,), "2")  # the conversion comes first


def test_normalises_and_decomposes(m):
    t = m.FormulaTree(Not(Iff(P, Q)), [Not(R)])
    assert t.target == Implies(And(Implies(P, Q), Implies(Q, P)), FALSUM)
    assert t.premises == (Implies(R, FALSUM),)
    kinds = {p.id: (p.pos_type.name, p.polarity) for p in t.positions}
    assert kinds[1] == ("PHI", 1) and kinds[t.root.id] == ("BETA", 0)


def test_leaf_symbols(m):
    t = m.FormulaTree(Or(P, P), [FALSUM, VERUM, P, P, Forall(Variable(0), P)])
    premise_leaves = [p for p in t.leaves if p.polarity == 1]
    assert [p.symbol and p.symbol.name for p in premise_leaves] == [None, None, "V1", "V2", "V3"]
    assert [str(p.prefix) for p in premise_leaves] == ["c0", "c0", "c0.V1", "c0.V2", "c0.V3"]
    assert all(p.symbol is None and str(p.prefix) == "c0" for p in t.leaves if p.polarity == 0)


def test_phi_copies(m):
    t = m.FormulaTree(Q, [Implies(P, Q)], multiplicity=3)
    phi = t.positions[-3]
    assert phi.pos_type == m.PositionType.PHI and len(phi.children) == 6
    assert [str(c.prefix) for c in phi.children] == ["c0.V1", "c0.V1.V2", "c0.V3", "c0.V3.V4", "c0.V5", "c0.V5.V6"]
    assert [c.polarity for c in phi.children] == [0, 1] * 3
    l1, r1, l2, r2, l3, r3 = phi.children
    goal = t.leaves[-1]
    assert [ids(p) for p in t.get_paths()][:3] == [
        [l1.id, l2.id, l3.id, goal.id], [l1.id, l2.id, r3.id, goal.id], [l1.id, r2.id, l3.id, goal.id]]
    assert len(t.get_paths()) == 8


def test_shapes_of_paths(m):
    assert [[str(x) for x in p] for p in m.FormulaTree(And(P, Q)).get_paths()] == [["P^0:c0"], ["Q^0:c0"]]
    assert [[str(x) for x in p] for p in m.FormulaTree(Or(P, Q)).get_paths()] == [["P^0:c0", "Q^0:c0"]]
    t = m.FormulaTree(Implies(And(P, Or(Q, R)), Or(And(P, Q), R)), [Or(P, Implies(Q, R))], 2)
    paths = t.get_paths()
    again = t.get_paths()
    assert paths == again and paths is not again and paths[0] is not again[0]
    order = {id(leaf): i for i, leaf in enumerate(t.leaves)}
    for path in paths:
        assert [order[id(x)] for x in path] == sorted(order[id(x)] for x in path)
    assert len({id(x) for p in paths for x in p}) < sum(len(p) for p in paths)


def test_paths_of_hand_made_positions(m):
    t = m.FormulaTree(P)
    T = m.PositionType
    leaf = t.root
    t.root = position(m, pos_type=T.BETA, children=())
    assert t.get_paths() == [[]]
    t.root = position(m, pos_type=T.PHI, children=(leaf, leaf, leaf))
    assert t.get_paths() == [[leaf]] * 2
    t.root = position(m, pos_type=T.ALPHA, children=())
    assert t.get_paths() == [[]]


# Hand-made position graphs: each node a type and children among the nodes
# made before it (a node may stand at several places, twice under one
# parent too); the last node is the root.
position_graphs = st.integers(1, 9).flatmap(lambda n: st.tuples(*[
    st.tuples(st.sampled_from(["ALPHA", "BETA", "PSI", "PHI", "ATOM"]),
              st.lists(st.integers(0, i - 1), max_size=4) if i else st.just([]))
    for i in range(n)]))


@settings(max_examples=300, deadline=None)
@given(position_graphs)
def test_paths_of_hand_made_position_graphs(graph):
    """Chains of sums and of products, shared positions and odd copies of
    PHI give the paths of the plain rendering."""
    from morvane.constructive import matrix

    count = []  # paths below each node
    for kind, kids in graph:
        n = [count[k] for k in kids]
        if kind == "ATOM" or not kids:
            count.append(1)
        elif kind == "ALPHA":
            count.append(sum(n))
        elif kind == "PHI":
            count.append(math.prod(n[i] + n[i + 1] for i in range(0, len(n) - 1, 2)))
        else:
            count.append(math.prod(n))
    assume(count[-1] <= 2000)

    def paths(m):
        made = []
        for i, (kind, kids) in enumerate(graph):
            kids = () if kind == "ATOM" else tuple(made[k] for k in kids)
            made.append(position(m, id=i + 1, pos_type=m.PositionType[kind], children=kids))
        t = m.FormulaTree(P)
        t.root = made[-1]
        return [[p.id for p in path] for path in t.get_paths()]

    assert paths(matrix) == paths(reference)


def test_same_formula_twice_gives_the_same_names(m):
    f = Implies(Implies(P, Q), Or(R, Implies(Q, P)))
    a, b = m.FormulaTree(f, [P], 2), m.FormulaTree(f, [P], 2)
    assert [str(p) for p in a.positions] == [str(p) for p in b.positions]
    assert ids(a.positions) == ids(b.positions) and order_of(a) == order_of(b)


def test_protocol_goes_through_self(m):
    """A subclass sees every step of the construction."""
    calls = []

    class Traced(m.FormulaTree):
        def _next_variable(self):
            v = super()._next_variable()
            calls.append(v.name)
            return v

        def _decompose(self, f, polarity, prefix, parent):
            calls.append(("decompose", polarity, str(prefix)))
            return super()._decompose(f, polarity=polarity, prefix=prefix, parent=parent)

    t = Traced(Q, [Implies(P, Q), P])
    assert calls == [("decompose", 1, "c0"), "V1", ("decompose", 0, "c0.V1"), ("decompose", 1, "c0.V1"), "V2",
                     ("decompose", 1, "c0"), "V3", ("decompose", 0, "c0")]
    plain = m.FormulaTree(Q, [Implies(P, Q), P])
    assert [str(p) for p in t.positions] == [str(p) for p in plain.positions]
    assert order_of(t) == order_of(plain)


def test_helpers_called_directly(m):
    t = m.FormulaTree(P)
    assert t._next_id() == 2 and t._counter == 2
    c = t._next_constant()
    assert c == m.PrefixConstant("c1") and c in t.tree_order
    t._add_order_edge(m.PrefixConstant("c7"), m.PrefixVariable("V9"))
    assert order_of(t)["c7"] == ["V9"] and "V9" in order_of(t)
    pos = t._decompose(Not(P), polarity=0, prefix=word(m, "c0"), parent=None)
    assert pos.is_leaf() and pos.formula == Not(P) and pos in t.leaves
    other = t._decompose(And(P, Q), polarity=2, prefix=word(m, ""), parent=None)
    assert other.pos_type == m.PositionType.BETA and [c.polarity for c in other.children] == [1, 1]
    assert [c.symbol.name for c in other.children] == ["V1", "V2"] and str(other.children[0].prefix) == "V1"


# ---------------------------------------------------------------------------
# The tree of the class as defined and the tree built step by step


def step_by_step(m):
    """A subclass that changes nothing: its trees are built through every
    method of the class."""
    return type("StepByStep", (m.FormulaTree,), {})


CONNECTIVE_FORMULAS = [
    (P, None, 1),
    (Implies(P, P), [], 1),
    (Q, [Implies(P, Q), P], 1),
    (Not(Not(Or(P, Not(P)))), None, 3),
    (Implies(And(P, Or(Q, R)), Or(And(P, Q), R)), [Or(P, Implies(Q, R)), FALSUM, VERUM], 2),
    (Iff(Implies(Implies(P, Q), P), Forall(Variable(0), P)), [Not(R), Implies(Implies(P, FALSUM), Q)], 3),
]


@pytest.mark.parametrize("formula, premises, multiplicity", CONNECTIVE_FORMULAS)
def test_native_tree_is_the_tree_built_step_by_step(formula, premises, multiplicity):
    from morvane.constructive import matrix

    shared = And(P, Implies(Q, P))  # one object at two places
    for f, ps in ((formula, premises), (Or(shared, shared), [shared, shared])):
        native = matrix.FormulaTree(f, ps, multiplicity)
        traced = step_by_step(matrix)(f, ps, multiplicity)
        assert layout(native) == layout(traced)
        assert [[p.id for p in path] for path in native.get_paths()] == [
            [p.id for p in path] for path in traced.get_paths()]


@settings(max_examples=200, deadline=None)
@given(formulas(), st.lists(formulas(4), max_size=3), st.integers(1, 3))
def test_native_tree_agrees_on_random_formulas(formula, premises, multiplicity):
    from morvane.constructive import matrix

    assert layout(matrix.FormulaTree(formula, premises, multiplicity)) == layout(
        step_by_step(matrix)(formula, premises, multiplicity))


def test_a_replaced_step_is_used():
    """A tree whose methods were replaced on the class or on the instance is
    built through them."""
    from morvane.constructive import matrix

    calls = []
    original = matrix.FormulaTree._next_variable

    def counting(self):
        calls.append(1)
        return original(self)

    matrix.FormulaTree._next_variable = counting
    try:
        t = matrix.FormulaTree(Q, [Implies(P, Q), P])
    finally:
        matrix.FormulaTree._next_variable = original
    assert len(calls) == 3 and t._var_counter == 3
    again = matrix.FormulaTree(P)
    again._next_id = lambda: 41
    again.__init__(Implies(P, Q))
    assert [p.id for p in again.positions] == [41, 41, 41]


def test_huge_multiplicity_without_premise_side_implications():
    from morvane.constructive import matrix

    t = matrix.FormulaTree(Implies(P, And(Q, P)), multiplicity=10**30)
    assert t.multiplicity == 10**30 and len(t.positions) == 5
    with pytest.raises(MemoryError):
        matrix.FormulaTree(Q, [Implies(P, Q)], multiplicity=10**30)


# ---------------------------------------------------------------------------
# Large and deep trees


def many_paths(n):
    """A goal-side disjunction of n conjunctions: 2**n paths of n + 1 leaves."""
    f = P
    for _ in range(n):
        f = Or(And(P, Q), f)
    return f


def test_paths_that_do_not_fit():
    from morvane.constructive import matrix

    tree = matrix.FormulaTree(many_paths(80))
    with pytest.raises(MemoryError, match="^the paths of this formula tree do not fit in memory$"):
        tree.get_paths()
    assert len(matrix.FormulaTree(many_paths(10)).get_paths()) == 2**10


def test_a_tree_that_does_not_fit():
    """Nested premise-side implications repeat their subtrees at every copy."""
    from morvane.constructive import matrix

    f = Q
    for _ in range(100):
        f = Implies(f, Q)
    with pytest.raises(MemoryError, match="^the formula tree does not fit in memory$"):
        matrix.FormulaTree(Q, [f], multiplicity=2)
    with pytest.raises(MemoryError, match="^the formula tree does not fit in memory$"):
        step_by_step(matrix)(Q, [f], multiplicity=2)
    assert len(matrix.FormulaTree(Q, [f]).positions) == 203


@pytest.mark.parametrize("depth", [3_000 // STACK_SCALE, 30_000 // STACK_SCALE])
def test_deep_formulas_never_crash(depth, deep_recursion_limit):
    """The tree of the class as defined is built at any depth; built step by
    step it may end in RecursionError, never in a crash."""
    from morvane.constructive import matrix

    chain = P
    for _ in range(depth):
        chain = And(chain, Implies(Q, P))
    tree = matrix.FormulaTree(chain, [P])
    assert tree.root.children[-1].formula == chain and len(tree.positions) == 4 * depth + 3
    assert len(tree.get_paths()) == depth + 1
    try:
        stepwise = step_by_step(matrix)(chain, [P])
    except RecursionError:
        assert depth > 3_000 // STACK_SCALE
    else:
        assert layout(stepwise) == layout(tree)
    if depth <= 3_000 // STACK_SCALE:
        # Positions of two trees compare through their parents and children.
        assert matrix.FormulaTree(chain).leaves[-1] == matrix.FormulaTree(chain).leaves[-1]


def test_a_decomposition_of_its_own_is_not_measured():
    """A subclass that decomposes otherwise builds its own tree, whatever
    size the class's own tree would have."""
    from morvane.constructive import matrix

    class Flat(matrix.FormulaTree):
        def _decompose(self, f, polarity, prefix, parent):
            pos = matrix.Position(self._next_id(), f, polarity, matrix.PositionType.ATOM, prefix, parent)
            self.positions.append(pos)
            self.leaves.append(pos)
            return pos

    t = Flat(Q, [Implies(Implies(P, Q), Q)], multiplicity=10**30)
    assert [p.id for p in t.positions] == [1, 2, 3] and t.multiplicity == 10**30
