"""The tableau's branch state: worlds, persistence of true formulas, copies.

Every test runs against the native module and the plain-Python rendering
(tests/support/tableau_reference.py)."""
import dataclasses

import pytest

from morvane.core.ast import And, Implies

import tableau_impls
from propositional import atom


A, B, C = atom("A"), atom("B"), And(atom("A"), atom("B"))


@pytest.fixture(params=tableau_impls.KINDS)
def tb(request):
    return tableau_impls.load(request.param)[1]


@pytest.fixture
def ws(tb):
    return [tb.World(id=i, name=f"w{i}") for i in range(4)]


def plain(state):
    """The state's content as plain values (sets compared as sets)."""
    return (
        list(state.worlds),
        {w: set(s) for w, s in state.relations.items()},
        {w: set(s) for w, s in state.t_formulas.items()},
        {w: set(s) for w, s in state.f_formulas.items()},
        set(state.applied_rules),
    )


def test_record(tb, ws):
    S = tb._BranchState
    assert [f.name for f in dataclasses.fields(S)] == ["worlds", "relations", "t_formulas", "f_formulas",
                                                       "applied_rules"]
    a, b = S(), S()
    assert plain(a) == ([], {}, {}, {}, set())
    assert a == b and a.worlds is not b.worlds and a.applied_rules is not b.applied_rules
    with pytest.raises(TypeError):
        hash(a)
    w0 = ws[0]
    s = S([w0], {w0: {w0}}, {w0: {A}}, {w0: set()}, {("T_And", C, w0)})
    assert s.worlds == [w0] and s.t_formulas == {w0: {A}} and s.applied_rules == {("T_And", C, w0)}
    assert s == S(worlds=[w0], relations={w0: {w0}}, t_formulas={w0: {A}}, f_formulas={w0: set()},
                  applied_rules={("T_And", C, w0)})
    assert repr(S()) == "_BranchState(worlds=[], relations={}, t_formulas={}, f_formulas={}, applied_rules=set())"


def test_add_world(tb, ws):
    w0 = ws[0]
    s = tb._BranchState()
    s.add_world(w0)
    assert plain(s) == ([w0], {w0: {w0}}, {w0: set()}, {w0: set()}, set())
    s.add_t_formula(w0, A)
    s.add_world(w0)
    assert plain(s) == ([w0], {w0: {w0}}, {w0: {A}}, {w0: set()}, set())


def test_add_world_keeps_existing_entries(tb, ws):
    w0, w1 = ws[:2]
    s = tb._BranchState(relations={w0: {w1}})
    s.add_world(w0)
    assert s.relations == {w0: {w1}} and s.worlds == [w0]


def test_add_t_formula_registers_the_world(tb, ws):
    w0 = ws[0]
    s = tb._BranchState()
    s.add_t_formula(w0, A)
    assert plain(s) == ([w0], {w0: {w0}}, {w0: {A}}, {w0: set()}, set())


def test_true_formulas_go_up_false_ones_stay(tb, ws):
    w0, w1 = ws[:2]
    s = tb._BranchState()
    s.add_world(w0)
    s.add_relation(w0, w1)
    s.add_t_formula(w0, A)
    s.add_f_formula(w0, B)
    assert s.t_formulas == {w0: {A}, w1: {A}} and s.f_formulas == {w0: {B}, w1: set()}


def test_new_world_inherits_true_formulas(tb, ws):
    w0, w1 = ws[:2]
    s = tb._BranchState()
    s.add_t_formula(w0, A)
    s.add_f_formula(w0, B)
    s.add_relation(w0, w1)
    assert s.t_formulas[w1] == {A} and s.f_formulas[w1] == set()


def test_chain_of_worlds(tb, ws):
    w0, w1, w2 = ws[:3]
    s = tb._BranchState()
    s.add_t_formula(w0, A)
    s.add_relation(w0, w1)
    s.add_t_formula(w1, B)
    s.add_relation(w1, w2)
    assert s.relations == {w0: {w0, w1, w2}, w1: {w1, w2}, w2: {w2}}
    assert s.t_formulas == {w0: {A}, w1: {A, B}, w2: {A, B}}


def test_relation_added_below_does_not_reach_further_up(tb, ws):
    w0, w1, w2 = ws[:3]
    s = tb._BranchState()
    s.add_relation(w1, w2)
    s.add_t_formula(w0, A)
    s.add_relation(w0, w1)
    assert s.relations[w0] == {w0, w1}
    assert s.t_formulas == {w1: {A}, w2: set(), w0: {A}}
    assert s.worlds == [w1, w2, w0]


def test_relation_to_itself(tb, ws):
    w0, w1 = ws[:2]
    s = tb._BranchState(worlds=[w0, w1], relations={w0: {w0, w1}, w1: {w1}},
                        t_formulas={w0: {A}, w1: set()}, f_formulas={w0: set(), w1: set()})
    s.add_relation(w1, w1)
    assert s.relations == {w0: {w0, w1}, w1: {w1}} and s.t_formulas[w1] == {A}


def test_worlds_without_entries_count_as_empty(tb, ws):
    w0, w1, w2 = ws[:3]
    s = tb._BranchState(worlds=[w0, w2])  # w2 has no entries at all
    s.add_relation(w0, w1)
    assert s.relations == {w0: {w0, w1}, w1: {w1}}
    assert s.worlds == [w0, w2, w1]
    s = tb._BranchState(relations={w0: {w0, w1}})
    s.add_t_formula(w0, A)  # w1 gets a true set of its own
    assert s.t_formulas == {w0: {A}, w1: {A}}


def test_copies_are_independent(tb, ws):
    w0, w1, w2 = ws[:3]
    s = tb._BranchState()
    s.add_t_formula(w0, C)
    s.add_relation(w0, w1)
    s.add_f_formula(w1, B)
    s.applied_rules.add(("T_And", C, w0))
    before = plain(s)
    c = s.copy()
    assert type(c) is tb._BranchState and c == s and plain(c) == before
    c.add_relation(w1, w2)
    c.add_t_formula(w0, A)
    c.add_f_formula(w0, A)
    c.applied_rules.add(("F_Or", A, w1))
    assert plain(s) == before
    s.add_t_formula(w1, B)
    assert B not in c.t_formulas[w1]
    c2 = s.copy()
    assert c2.worlds[0] is s.worlds[0]
    assert next(iter(c2.t_formulas[w0])) is next(iter(s.t_formulas[w0])) is C
    for name in ("relations", "t_formulas", "f_formulas"):
        for w in s.worlds:
            assert getattr(c2, name)[w] is not getattr(s, name)[w]


def test_operations_by_keyword(tb, ws):
    w0, w1 = ws[:2]
    s = tb._BranchState()
    s.add_world(world=w0)
    s.add_relation(source=w0, target=w1)
    s.add_t_formula(world=w0, formula=A)
    s.add_f_formula(world=w1, formula=Implies(A, B))
    assert s.t_formulas[w1] == {A} and s.f_formulas[w1] == {Implies(A, B)}
    assert s.add_world(w0) is None and s.add_t_formula(w0, A) is None


def test_unhashable_formula_fails_like_a_set(tb, ws):
    s = tb._BranchState()
    with pytest.raises(TypeError):
        s.add_t_formula(ws[0], ["x"])
