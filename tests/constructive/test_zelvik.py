"""Possible-worlds models: worlds, the model's upkeep, forcing and renderings.

Every behaviour test runs against the native module and the plain-Python
rendering (tests/support/zelvik_reference.py)."""
import dataclasses

import pytest
from hypothesis import given, settings, strategies as st

from morvane.constructive import common
from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string

import tableau_impls
import propositional
from propositional import atom


P, Q, R = atom("P"), atom("Q"), atom("R")
FALSUM, VERUM = common.FALSUM, common.VERUM


@pytest.fixture(params=tableau_impls.KINDS)
def zv(request):
    return tableau_impls.zelvik(request.param)


def worlds(zv, n):
    return [zv.World(id=i, name=f"w{i}") for i in range(n)]


# ---------------------------------------------------------------------------
# Module


def test_export_list_and_imported_names(zv):
    assert zv.__all__ == ["World", "ZelvikModel"]
    for name in ("FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic"):
        assert getattr(zv, name) is getattr(common, name)
    assert zv.to_string is to_string


# ---------------------------------------------------------------------------
# World


def test_world_record(zv):
    W = zv.World
    w = W(0, "w0")
    assert w == W(id=0, name="w0") and hash(w) == hash(W(id=0, name="w0"))
    assert w != W(0, "x") and w != W(1, "w0")
    assert len({w, W(0, "w0"), W(0, "x")}) == 2
    assert w != (0, "w0") and w != "w0"
    assert dataclasses.is_dataclass(W) and [f.name for f in dataclasses.fields(W)] == ["id", "name"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.id = 1
    assert not hasattr(w, "__dict__")
    with pytest.raises(TypeError):
        w < W(1, "w1")
    with pytest.raises(TypeError):
        W(0)


def test_world_text(zv):
    W = zv.World
    assert str(W(id=1, name="w1")) == "w1"
    assert repr(W(id=0, name="w0")) == "World(id=0, name=w0)"
    assert repr(W("a", 7)) == "World(id=a, name=7)"
    with pytest.raises(TypeError):
        str(W(0, 5))


# ---------------------------------------------------------------------------
# Construction and upkeep


def test_empty_model(zv):
    m = zv.ZelvikModel()
    assert (m.worlds, m.relations, m.valuations) == ([], {}, {})
    assert m != zv.ZelvikModel() and m == m


class L(list):
    pass


class D(dict):
    pass


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"worlds": ()}, "Argument 'worlds' has incorrect type (expected list, got tuple)"),
        ({"worlds": L()}, "Argument 'worlds' has incorrect type (expected list, got L)"),
        ({"relations": []}, "Argument 'relations' has incorrect type (expected dict, got list)"),
        ({"valuations": D()}, "Argument 'valuations' has incorrect type (expected dict, got D)"),
        ({"worlds": (), "relations": [], "valuations": 1},
         "Argument 'worlds' has incorrect type (expected list, got tuple)"),
        ({"relations": 1, "valuations": 1}, "Argument 'relations' has incorrect type (expected dict, got int)"),
    ],
)
def test_constructor_type_checks(zv, kwargs, message):
    with pytest.raises(TypeError) as e:
        zv.ZelvikModel(**kwargs)
    assert str(e.value) == message


def test_constructor_copies_and_closes_nothing(zv):
    w0, w1 = worlds(zv, 2)
    ws, rel, val = [w0, w0], {w0: [w1]}, {w1: (P, P)}
    m = zv.ZelvikModel(ws, rel, val)
    assert m.worlds == [w0, w0] and m.relations == {w0: {w1}} and m.valuations == {w1: {P}}
    assert type(m.relations[w0]) is set and type(m.valuations[w1]) is set
    assert not m.is_accessible(w0, w0)
    ws.append(w1)
    rel[w0].append(w0)
    rel[w1] = [w1]
    val[w0] = {Q}
    assert m.worlds == [w0, w0] and m.relations == {w0: {w1}} and m.valuations == {w1: {P}}
    assert zv.ZelvikModel(relations={w0: "ab"}).relations == {w0: {"a", "b"}}
    with pytest.raises(TypeError):
        zv.ZelvikModel(relations={w0: 5})


def test_add_world_twice(zv):
    w0, = worlds(zv, 1)
    m = zv.ZelvikModel()
    m.add_world(w0)
    m.valuations[w0].add(P)
    m.add_world(w0)
    assert m.worlds == [w0] and m.relations == {w0: {w0}} and m.valuations == {w0: {P}}


def test_add_world_completes_entries(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel(relations={w0: {w1}})
    m.add_world(w0)
    assert m.relations[w0] == {w0, w1} and m.valuations == {w0: set()}


def test_add_relation_closes(zv):
    w0, w1, w2 = worlds(zv, 3)
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    assert m.worlds == [w0, w1]
    assert m.relations == {w0: {w0, w1}, w1: {w1}}
    assert m.valuations == {w0: set(), w1: set()}
    m.add_relation(w1, w2)
    assert m.relations == {w0: {w0, w1, w2}, w1: {w1, w2}, w2: {w2}}
    assert m.is_accessible(w0, w2) and not m.is_accessible(w2, w0)


def test_new_source_precedes_new_target(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_relation(w1, w0)
    assert m.worlds == [w1, w0]


def test_valuations_follow_the_relation(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_valuation(w0, P)
    m.add_relation(w0, w1)
    assert m.valuations == {w0: {P}, w1: {P}}
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    m.add_valuation(w0, P)
    m.add_valuation(w1, Q)
    assert m.valuations == {w0: {P}, w1: {P, Q}}


def test_mutual_relation_equal_valuations(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_valuation(w0, P)
    m.add_valuation(w1, Q)
    m.add_relation(w0, w1)
    m.add_relation(w1, w0)
    assert m.relations[w0] == m.relations[w1] == {w0, w1}
    assert m.valuations[w0] == m.valuations[w1] == {P, Q}


def test_reflexive_relation_changes_nothing(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    m.add_valuation(w1, P)
    before = (list(m.worlds), {k: set(v) for k, v in m.relations.items()},
              {k: set(v) for k, v in m.valuations.items()})
    m.add_relation(w0, w0)
    assert (m.worlds, m.relations, m.valuations) == before


def test_add_valuation_of_unknown_world(zv):
    w0, *_, w5 = worlds(zv, 6)
    m = zv.ZelvikModel()
    m.add_relation(w0, w0)
    m.add_valuation(w5, And(P, Q))
    m.add_valuation(w5, FALSUM)
    assert m.worlds == [w0, w5] and m.relations[w5] == {w5}
    assert m.valuations == {w0: set(), w5: {And(P, Q), FALSUM}}


def test_add_valuation_on_an_unclosed_relation(zv):
    # Reaches only the listed successors until the next add_relation.
    w0, w1, w2 = worlds(zv, 3)
    m = zv.ZelvikModel(worlds=[w0, w1, w2], relations={w0: {w1}, w1: {w2}})
    m.add_valuation(w0, P)
    assert m.valuations == {w0: {P}, w1: {P}}
    m.add_relation(w2, w2)
    assert m.valuations[w2] == {P} and m.relations[w0] == {w0, w1, w2}


def test_accessible_worlds(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    assert m.accessible_worlds(w0) == {w0} and not m.is_accessible(w0, w0)
    m.add_relation(w0, w1)
    got = m.accessible_worlds(w0)
    assert got == {w0, w1}
    got.clear()
    assert m.relations[w0] == {w0, w1}


def test_closure_keeps_worlds_outside_the_list_as_intermediates(zv):
    w0, w1, w2 = worlds(zv, 3)
    m = zv.ZelvikModel(worlds=[w0], relations={w0: {w1}, w1: {w2}})
    m._compute_transitive_closure()
    assert m.relations == {w0: {w0, w1, w2}, w1: {w2}}
    m = zv.ZelvikModel(worlds=[w0, w1], relations={w0: {w1}}, valuations={w0: {P}})
    m._enforce_monotonicity()
    assert m.valuations == {w0: {P}, w1: {P}}


def test_arguments_by_keyword(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel(worlds=None, relations=None, valuations=None)
    m.add_world(world=w0)
    m.add_relation(source=w0, target=w1)
    m.add_valuation(world=w1, formula=P)
    assert m.is_accessible(source=w0, target=w1) and m.accessible_worlds(world=w1) == {w1}
    assert m.evaluate(formula=P, world=w1)
    with pytest.raises(TypeError):
        m.add_world(w0, w1)
    with pytest.raises(TypeError):
        m.add_valuation(w0, formula=P, world=w0)


def test_operations_reach_each_other_through_the_model(zv):
    calls = []

    class Traced(zv.ZelvikModel):
        def add_world(self, world):
            calls.append(("add_world", world))
            super().add_world(world)

        def accessible_worlds(self, world):
            calls.append(("accessible_worlds", world))
            return super().accessible_worlds(world)

        def _compute_transitive_closure(self):
            calls.append("closure")
            super()._compute_transitive_closure()

        def _enforce_monotonicity(self):
            calls.append("monotonicity")
            super()._enforce_monotonicity()

    w0, w1 = worlds(zv, 2)
    m = Traced()
    m.add_relation(w0, w1)
    assert calls == [("add_world", w0), ("add_world", w1), "closure", "monotonicity"]
    calls.clear()
    m.add_valuation(w0, P)
    assert calls == [("add_world", w0), ("accessible_worlds", w0)]
    calls.clear()
    assert not m.evaluate(Not(P), w0)
    assert calls[0] == ("accessible_worlds", w0)


def test_unhashable_worlds_fail_in_the_containers(zv):
    m = zv.ZelvikModel()
    with pytest.raises(TypeError):
        m.add_world(["w"])


# ---------------------------------------------------------------------------
# Forcing


def test_falsum_verum_and_atoms(zv):
    w0, w1 = worlds(zv, 2)
    w9 = zv.World(9, "w9")
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    m.add_valuation(w0, P)
    m.add_valuation(w0, FALSUM)
    m.add_valuation(w9, VERUM)
    m.valuations[w9].clear()
    for w in (w0, w1, w9):
        assert m.evaluate(FALSUM, w) is False and m.evaluate(VERUM, w) is True
    assert m.evaluate(P, w0) and m.evaluate(P, w1) and not m.evaluate(P, w9)
    assert not m.evaluate(Q, w0)


def test_forcing_of_negation_and_excluded_middle(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    m.add_valuation(w1, P)
    assert not m.evaluate(P, w0) and m.evaluate(P, w1)
    for neg in (Not(P), Implies(P, FALSUM)):
        assert not m.evaluate(neg, w0) and not m.evaluate(neg, w1)
    assert not m.evaluate(Or(P, Not(P)), w0)
    assert m.evaluate(Or(P, Not(P)), w1)
    assert m.evaluate(Not(Not(P)), w0)


def test_forcing_of_implication(zv):
    w0, w1 = worlds(zv, 2)
    w7 = zv.World(7, "w7")
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    m.add_valuation(w1, Q)
    assert m.evaluate(Implies(P, R), w0)  # left side forced nowhere
    for w in (w0, w1, w7):
        assert m.evaluate(Implies(P, P), w)
    assert m.evaluate(Implies(P, Q), w0)
    assert not m.evaluate(Implies(Q, P), w0)
    assert m.evaluate(And(Q, Implies(P, Q)), w1) and not m.evaluate(And(Q, P), w1)


def test_forcing_of_equivalence(zv):
    w0, = worlds(zv, 1)
    m = zv.ZelvikModel()
    m.add_valuation(w0, P)
    assert m.evaluate(Iff(P, P), w0)
    assert not m.evaluate(Iff(P, Q), w0)
    assert m.evaluate(Iff(Q, R), w0)


def test_negation_at_unknown_world(zv):
    m = zv.ZelvikModel()
    assert m.evaluate(Not(P), zv.World(3, "w3"))


def test_forcing_on_an_unclosed_relation(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel(worlds=[w0, w1], relations={w0: {w1}}, valuations={w0: {P}})
    assert m.evaluate(Not(P), w0) and m.evaluate(P, w0)


def test_other_formulas_are_atoms(zv):
    w0, = worlds(zv, 1)
    m = zv.ZelvikModel()
    odd = PredicateApp("p", 1, (PredicateApp("x", 0, ()),))
    m.add_valuation(w0, odd)
    m.add_valuation(w0, "text")
    assert m.evaluate(odd, w0) and m.evaluate("text", w0) and not m.evaluate("other", w0)


def test_subclasses_of_connectives_count(zv):
    class MyAnd(And):
        pass

    w0, = worlds(zv, 1)
    m = zv.ZelvikModel()
    m.add_valuation(w0, P)
    assert not m.evaluate(MyAnd(P, Q), w0)
    m.add_valuation(w0, MyAnd(P, Q))
    assert not m.evaluate(MyAnd(P, Q), w0)  # decomposed, not looked up


# ---------------------------------------------------------------------------
# Renderings


def test_empty_model_renderings(zv):
    m = zv.ZelvikModel()
    d = m.to_dict()
    assert list(d) == ["worlds", "relations", "valuations"]
    assert d == {"worlds": [], "relations": {}, "valuations": {}}
    assert m.to_string() == "\n".join(
        ["Zelvik Model (W, <=, V):", "  Worlds: empty", "  Accessibility Relation (<=):", "  Valuations V(w):"]
    )
    assert str(m) == m.to_string()


def test_renderings_after_one_relation(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel()
    m.add_relation(w0, w1)
    assert m.to_string().split("\n") == [
        "Zelvik Model (W, <=, V):",
        "  Worlds: w0, w1",
        "  Accessibility Relation (<=):",
        "    w0 <= {w0, w1}",
        "    w1 <= {w1}",
        "  Valuations V(w):",
        "    V(w0) = {empty}",
        "    V(w1) = {empty}",
    ]
    assert m.to_dict() == {"worlds": ["w0", "w1"], "relations": {"w0": ["w0", "w1"], "w1": ["w1"]},
                           "valuations": {"w0": [], "w1": []}}


def test_names_and_texts_sort_by_character(zv):
    w0, w2, w10 = zv.World(0, "w0"), zv.World(2, "w2"), zv.World(10, "w10")
    m = zv.ZelvikModel()
    m.add_relation(w0, w2)
    m.add_relation(w0, w10)
    for f in (Q, And(P, Q), P, Not(P)):
        m.add_valuation(w10, f)
    lines = m.to_string().split("\n")
    assert lines[1] == "  Worlds: w0, w2, w10"
    assert lines[3] == "    w0 <= {w0, w10, w2}"
    texts = sorted(to_string(f) for f in (Q, And(P, Q), P, Not(P)))
    assert lines[-1] == "    V(w10) = {" + ", ".join(texts) + "}"
    d = m.to_dict()
    assert d["worlds"] == ["w0", "w2", "w10"] and d["relations"]["w0"] == ["w0", "w10", "w2"]
    assert d["valuations"]["w10"] == texts and d["valuations"]["w0"] == []


def test_world_without_entries_renders_empty(zv):
    w0, w1 = worlds(zv, 2)
    m = zv.ZelvikModel(worlds=[w0, w1], relations={w0: {w0}})
    assert m.to_string().split("\n")[3:] == [
        "    w0 <= {w0}", "    w1 <= {}", "  Valuations V(w):", "    V(w0) = {empty}", "    V(w1) = {empty}"]
    assert m.to_dict()["relations"] == {"w0": ["w0"], "w1": []}


def test_worlds_sharing_a_name(zv):
    a, b = zv.World(0, "w"), zv.World(1, "w")
    m = zv.ZelvikModel()
    m.add_world(a)
    m.add_world(b)
    m.add_valuation(b, P)
    d = m.to_dict()
    assert d["worlds"] == ["w", "w"]
    assert d["relations"] == {"w": ["w"]} and d["valuations"] == {"w": ["P"]}


def test_names_must_be_strings_when_joined(zv):
    m = zv.ZelvikModel()
    m.add_world(zv.World(0, 5))
    with pytest.raises(TypeError):
        m.to_string()
    assert m.to_dict()["worlds"] == [5]


# ---------------------------------------------------------------------------
# Random models: both implementations agree step by step.

formulas = propositional.formulas(max_leaves=8)
operations = st.lists(
    st.one_of(
        st.tuples(st.just("world"), st.integers(0, 4)),
        st.tuples(st.just("relation"), st.integers(0, 4), st.integers(0, 4)),
        st.tuples(st.just("valuation"), st.integers(0, 4), st.sampled_from([P, Q, R, And(P, Q)])),
    ),
    max_size=12,
)


@settings(max_examples=200, deadline=None)
@given(operations, st.lists(formulas, min_size=1, max_size=4))
def test_native_model_agrees_with_reference(ops, probes):
    native = tableau_impls.zelvik("native")
    import zelvik_reference as ref

    models = []
    for mod in (native, ref):
        m = mod.ZelvikModel()
        ws = [mod.World(i, f"w{i}") for i in range(5)]
        for op in ops:
            if op[0] == "world":
                m.add_world(ws[op[1]])
            elif op[0] == "relation":
                m.add_relation(ws[op[1]], ws[op[2]])
            else:
                m.add_valuation(ws[op[1]], op[2])
        models.append((m, ws))
    (a, wa), (b, wb) = models
    assert [w.name for w in a.worlds] == [w.name for w in b.worlds]
    assert a.to_dict() == b.to_dict() and a.to_string() == b.to_string()
    for f in probes:
        for i in range(5):
            assert a.evaluate(f, wa[i]) == b.evaluate(f, wb[i])
