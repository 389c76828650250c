"""The matrix prover: search, results and renderings, the protocol a subclass
sees, and agreement with the plain-Python rendering and the sequent prover."""
import dataclasses

import pytest
from hypothesis import HealthCheck, assume, given, settings, strategies as st

from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, VERUM

from prefix_cases import IMPLEMENTATIONS, shown
import matrix_reference as reference


@pytest.fixture(params=list(IMPLEMENTATIONS))
def m(request):
    return IMPLEMENTATIONS[request.param]


def atom(name):
    return PredicateApp(name, 0, ())


P, Q, R, S = atom("P"), atom("Q"), atom("R"), atom("S")


def report(result):
    return None if result is None else result.to_string()


# ---------------------------------------------------------------------------
# Module


def test_module_exports():
    from morvane.constructive import matrix, prefix, tessar

    assert tessar.__all__ == [
        "PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution", "unify_prefixes",
        "is_admissible", "PositionType", "Position", "FormulaTree", "Connection", "TessarProofResult",
        "TessarProver", "prove_tessar"]
    for name in prefix.__all__:
        assert getattr(tessar, name) is getattr(prefix, name)
    for name in matrix.__all__:
        assert getattr(tessar, name) is getattr(matrix, name)


# ---------------------------------------------------------------------------
# Prover


@pytest.mark.parametrize("given, expected", [(0, 1), (-5, 1), (7, 7), (2.9, 2), (True, 1)])
def test_bound(m, given, expected):
    assert m.TessarProver(given).max_multiplicity == expected
    assert m.TessarProver(max_multiplicity=given).max_multiplicity == expected
    assert m.TessarProver().max_multiplicity == 3


def test_argument_checks(m):
    with pytest.raises(TypeError, match=r"^Argument 'max_multiplicity' has incorrect type \(expected int, got str\)$"):
        m.TessarProver("3")
    with pytest.raises(TypeError, match=r"^Argument 'premises' has incorrect type \(expected list, got tuple\)$"):
        m.TessarProver().prove(P, (P,))
    with pytest.raises(TypeError, match=r"expected list, got tuple\)$"):
        m.prove_tessar(P, (P,))
    prover = m.TessarProver()
    with pytest.raises(TypeError, match=r"^Argument 'path' has incorrect type \(expected list, got tuple\)$"):
        prover._find_connections_in_path(())
    with pytest.raises(TypeError, match=r"^Argument 'remaining_paths' has incorrect type"):
        prover._search_mating(None, (), [], m.PrefixSubstitution())
    with pytest.raises(TypeError, match=r"^Argument 'current_connections' has incorrect type"):
        prover._search_mating(None, [], (), m.PrefixSubstitution())
    with pytest.raises(OverflowError):
        m.TessarProver(float("inf"))


def test_identity(m):
    r = m.prove_tessar(Implies(P, P))
    assert r.is_valid is True and r.multiplicity == 1 and len(r.connections) == 1
    c = r.connections[0]
    assert (c.positive.formula, c.positive.polarity, str(c.positive.prefix)) == (P, 1, "c0.c1.V1")
    assert (c.negative.formula, c.negative.polarity, str(c.negative.prefix)) == (P, 0, "c0.c1")
    assert c.positive is r.tree.leaves[0] and c.negative is r.tree.leaves[1]
    assert shown(r.substitution) == [("V1", "")]
    assert r.to_string().split("\n") == [
        "=== Tessar Matrix Proof (IPC) ===", "Target: " + to_string(Implies(P, P)),
        "Status: VALID (Intuitionistically Proven)", "Multiplicity: 1", "Spanning Connections:",
        "  [1] {P^1:c0.c1.V1 <-> P^0:c0.c1}", "Prefix Substitution:", "  sigma(V1) = "]
    assert str(r) == r.to_string()
    assert r.to_dict() == {"is_valid": True, "target": to_string(Implies(P, P)), "premises": [], "multiplicity": 1,
                           "connections": ["{P^1:c0.c1.V1 <-> P^0:c0.c1}"], "substitution": {"V1": ""}}
    assert list(r.to_dict()) == ["is_valid", "target", "premises", "multiplicity", "connections", "substitution"]


def test_falsum_connection(m):
    r = m.prove_tessar(Implies(FALSUM, Q))
    assert r.multiplicity == 1 and r.substitution.mapping == {} and len(r.connections) == 1
    c = r.connections[0]
    assert c.positive is r.tree.leaves[0]
    assert c.negative == m.Position(id=0, formula=FALSUM, polarity=0, pos_type=m.PositionType.ATOM,
                                    prefix=c.positive.prefix)
    assert c.negative.prefix is c.positive.prefix and c.negative not in r.tree.positions
    assert c.to_string() == "{_bot^1:c0.c1 <-> _bot^0:c0.c1}"


def test_modus_ponens(m):
    r = m.TessarProver().prove(Q, premises=[Implies(P, Q), P])
    assert [str(c) for c in r.connections] == ["{P^1:c0.V3 <-> P^0:c0.V1}", "{Q^1:c0.V1.V2 <-> Q^0:c0}"]
    assert r.tree.premises == (Implies(P, Q), P)
    text = r.to_string().split("\n")
    assert text[2] == "Premises: " + to_string(Implies(P, Q)) + ", " + to_string(P)
    assert r.to_dict()["premises"] == [to_string(Implies(P, Q)), to_string(P)]
    assert report(m.prove_tessar(Q, [])) is None
    assert report(m.prove_tessar(Implies(P, P), [])) == report(m.prove_tessar(Implies(P, P)))


@pytest.mark.parametrize("formula", [VERUM, P, Or(P, Not(P)), Implies(Implies(Implies(P, Q), P), P)])
def test_not_proved(m, formula):
    assert m.prove_tessar(formula) is None
    assert m.prove_tessar(formula, max_multiplicity=5) is None


def test_double_negation_of_excluded_middle(m):
    f = Not(Not(Or(P, Not(P))))
    assert m.prove_tessar(f, max_multiplicity=1) is None
    r = m.prove_tessar(f)
    assert r.multiplicity == 2
    falsum = [c for c in r.connections if c.negative.id == 0]
    twice = [c for c in falsum if c.positive is falsum[-1].positive]
    assert len(twice) == 2 and twice[0] is not twice[1] and twice[0] == twice[1]
    lines = r.to_string().split("\n")
    assert sum(line.endswith("] " + str(twice[0])) for line in lines) == 2


def test_result_record(m):
    tree = m.FormulaTree(P)
    r = m.TessarProofResult(True, tree, (), m.PrefixSubstitution(), 1)
    assert r.to_string().split("\n") == [
        "=== Tessar Matrix Proof (IPC) ===", "Target: P", "Status: VALID (Intuitionistically Proven)",
        "Multiplicity: 1"]
    assert r.to_dict() == {"is_valid": True, "target": "P", "premises": [], "multiplicity": 1, "connections": [],
                           "substitution": {}}
    bad = m.TessarProofResult(is_valid=False, tree=tree, connections=(), substitution=m.PrefixSubstitution(),
                              multiplicity=2)
    assert bad.to_string().split("\n")[2] == "Status: UNPROVABLE"
    assert r == m.TessarProofResult(True, tree, (), m.PrefixSubstitution(), 1)
    assert r != m.TessarProofResult(True, m.FormulaTree(P), (), m.PrefixSubstitution(), 1)
    assert repr(r).startswith("TessarProofResult(is_valid=True, tree=")
    assert [f.name for f in dataclasses.fields(m.TessarProofResult)] == [
        "is_valid", "tree", "connections", "substitution", "multiplicity"]
    with pytest.raises(TypeError):
        hash(r)
    with pytest.raises(TypeError):
        m.TessarProofResult(True, tree)


def test_bound_is_read_when_prove_starts(m):
    prover = m.TessarProver(1)
    f = Not(Not(Or(P, Not(P))))
    assert prover.prove(f) is None
    prover.max_multiplicity = 2
    assert prover.prove(f).multiplicity == 2


# ---------------------------------------------------------------------------
# The search, step by step


def test_find_connections_in_path(m):
    t = m.FormulaTree(Q, [FALSUM, Implies(Q, FALSUM), Q])
    path = t.get_paths()[0]
    conns = m.TessarProver()._find_connections_in_path(path)
    assert [str(c) for c in conns] == [str(c) for c in reference.TessarProver()._find_connections_in_path(
        reference.FormulaTree(Q, [FALSUM, Implies(Q, FALSUM), Q]).get_paths()[0])]
    assert conns[0].negative.id == 0 and conns[0].positive is path[0]


def test_search_mating_called_directly(m):
    prover = m.TessarProver()
    tree = m.FormulaTree(Q, [Implies(P, Q), P])
    paths = tree.get_paths()
    conns, subst = prover._search_mating(tree, paths, [], m.PrefixSubstitution())
    assert [str(c) for c in conns] == ["{P^1:c0.V3 <-> P^0:c0.V1}", "{Q^1:c0.V1.V2 <-> Q^0:c0}"]
    assert conns[0].positive is paths[0][1] and type(conns) is list
    assert shown(subst) == [("V3", ""), ("V1", ""), ("V2", "")]
    # A path already closed by a connection given is not searched again.
    done = prover._search_mating(tree=tree, remaining_paths=paths[:1], current_connections=conns[:1],
                                 current_subst=subst)
    assert done[0] == conns[:1] and done[1] is subst
    assert prover._search_mating(tree, [[paths[0][0]]], [], m.PrefixSubstitution()) is None


def test_subclass_sees_every_level(m):
    seen = []

    class Traced(m.TessarProver):
        def _search_mating(self, tree, remaining_paths, current_connections, current_subst):
            seen.append((len(remaining_paths), [str(c) for c in current_connections], shown(current_subst)))
            return super()._search_mating(tree, remaining_paths, current_connections, current_subst)

    r = Traced().prove(Q, [Implies(P, Q), P])
    assert seen == [
        (2, [], []),
        (1, ["{P^1:c0.V3 <-> P^0:c0.V1}"], [("V3", ""), ("V1", "")]),
        (0, ["{P^1:c0.V3 <-> P^0:c0.V1}", "{Q^1:c0.V1.V2 <-> Q^0:c0}"], [("V3", ""), ("V1", ""), ("V2", "")]),
    ]
    assert report(r) == report(m.prove_tessar(Q, [Implies(P, Q), P]))


def test_overriding_candidates(m):
    class NoFalsum(m.TessarProver):
        def _find_connections_in_path(self, path):
            return [c for c in super()._find_connections_in_path(path) if c.negative.id != 0]

    assert m.prove_tessar(Implies(FALSUM, Q)) is not None
    assert NoFalsum().prove(Implies(FALSUM, Q)) is None
    prover = m.TessarProver()
    prover._find_connections_in_path = lambda path: []
    assert prover.prove(Implies(P, P)) is None


def test_ties_keep_the_order_of_the_paths(m):
    """The two goal-side leaves are alike; the path of the first is closed first."""
    r = m.prove_tessar(And(Implies(P, P), Implies(Q, Q)))
    assert [str(c) for c in r.connections] == ["{P^1:c0.c1.V1 <-> P^0:c0.c1}", "{Q^1:c0.c2.V2 <-> Q^0:c0.c2}"]


# ---------------------------------------------------------------------------
# Agreement

ATOMS = [P, Q, R, FALSUM]


def small(formula, premises, bound):
    """Few enough paths for the plain rendering to search them quickly."""
    return reference.count_paths(reference.FormulaTree(formula, premises, bound)) <= 300


def formulas(max_leaves=6):
    leaf = st.sampled_from(ATOMS)
    return st.recursive(
        leaf,
        lambda sub: st.one_of(
            st.builds(And, sub, sub), st.builds(Or, sub, sub), st.builds(Implies, sub, sub),
            st.builds(Not, sub), st.builds(Iff, sub, sub)),
        max_leaves=max_leaves)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas(), st.lists(formulas(3), max_size=2), st.integers(1, 2))
def test_same_proofs_as_the_plain_rendering(formula, premises, bound):
    assume(small(formula, premises, bound))
    expected = report(reference.prove_tessar(formula, premises, bound))
    for mod in IMPLEMENTATIONS.values():
        assert report(mod.prove_tessar(formula, premises, max_multiplicity=bound)) == expected


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas(), st.lists(formulas(3), max_size=2))
def test_matrix_proofs_are_sequent_proofs(formula, premises):
    """Every formula the matrix prover proves, the sequent prover proves."""
    from morvane.constructive.tornel import prove_tornel

    assume(small(formula, premises, 2))
    for mod in IMPLEMENTATIONS.values():
        if mod.prove_tessar(formula, premises, max_multiplicity=2) is not None:
            assert prove_tornel(formula, premises) is not None
