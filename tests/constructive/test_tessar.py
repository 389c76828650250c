"""The matrix prover: search, results and renderings, the protocol a subclass
sees, and agreement with the plain-Python rendering and the sequent prover."""
import dataclasses

import pytest
from hypothesis import HealthCheck, assume, given, reject, settings, strategies as st

from morvane.core.ast import And, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, VERUM

from deep import STACK_SCALE
from prefix_cases import IMPLEMENTATIONS, connective_formulas, layout, shown
from propositional import equivalences_imply_all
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
    return connective_formulas(ATOMS, max_leaves)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas(), st.lists(formulas(3), max_size=2), st.integers(1, 2))
def test_same_proofs_as_the_plain_rendering(formula, premises, bound):
    assume(small(formula, premises, bound))
    try:
        expected = report(reference.BoundedTessarProver(bound).prove(formula, premises))
    except reference.SearchTooLong:
        reject()  # the native search is checked on such examples by the benchmarks
    for mod in IMPLEMENTATIONS.values():
        assert report(mod.prove_tessar(formula, premises, max_multiplicity=bound)) == expected


class StepByStep:
    """Provers whose search goes through `self` at every level."""

    @staticmethod
    def prover(m, bound, steps=20_000):
        """Gives up by `reference.SearchTooLong` after `steps` levels: step by
        step, the plain backtracking runs for minutes on a few small formulas."""

        class Traced(m.TessarProver):
            def _search_mating(self, tree, remaining_paths, current_connections, current_subst):
                nonlocal steps
                steps -= 1
                if steps < 0:
                    raise reference.SearchTooLong
                return super()._search_mating(tree, remaining_paths, current_connections, current_subst)

        return Traced(bound)


def connection_ends(result):
    """Each connection's ends as places in the tree's leaves (by identity);
    None for the synthetic end of a falsum connection."""

    def place(position):
        return next(i for i, leaf in enumerate(result.tree.leaves) if leaf is position)

    out = []
    for c in result.connections:
        if c.negative.id == 0:
            assert c.negative.prefix is c.positive.prefix
            out.append((place(c.positive), None))
        else:
            out.append((place(c.positive), place(c.negative)))
    return out


def same_result(native, traced):
    """Equal results: the same report, trees alike in every visible part,
    connections between the same leaves of the trees, and a substitution
    over the tree's own symbol objects."""
    assert (native is None) == (traced is None)
    if native is None:
        return
    assert native.to_string() == traced.to_string() and native.to_dict() == traced.to_dict()
    assert layout(native.tree) == layout(traced.tree)
    assert connection_ends(native) == connection_ends(traced)
    symbols = {id(k) for k in native.tree.tree_order}
    assert all(id(v) in symbols and all(id(x) in symbols for x in w)
               for v, w in native.substitution.mapping.items())


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas(), st.lists(formulas(3), max_size=2), st.integers(1, 2))
def test_native_search_gives_the_step_by_step_result(formula, premises, bound):
    from morvane.constructive import tessar

    assume(small(formula, premises, bound))
    try:
        traced = StepByStep.prover(tessar, bound).prove(formula, premises)
    except reference.SearchTooLong:
        reject()
    same_result(tessar.prove_tessar(formula, premises, bound), traced)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas(), st.lists(formulas(3), max_size=2))
def test_matrix_proofs_are_sequent_proofs(formula, premises):
    """Every formula the matrix prover proves, the sequent prover proves."""
    from morvane.constructive.tornel import prove_tornel

    from morvane.constructive.tessar import prove_tessar

    assume(small(formula, premises, 2))
    try:
        # The plain rendering's backtracking runs for minutes on a few small formulas.
        theirs = reference.BoundedTessarProver(2).prove(formula, premises)
    except reference.SearchTooLong:
        reject()
    for proof in (prove_tessar(formula, premises, max_multiplicity=2), theirs):
        if proof is not None:
            assert prove_tornel(formula, premises) is not None


# ---------------------------------------------------------------------------
# Long searches, large and deep problems


def test_equivalences_imply_all_needs_more_than_two_copies():
    from morvane.constructive.tessar import prove_tessar

    target, premises = equivalences_imply_all()
    assert prove_tessar(target, premises, max_multiplicity=2) is None


def test_paths_that_do_not_fit():
    from morvane.constructive.tessar import prove_tessar

    f = P
    for _ in range(80):
        f = Or(And(P, Q), f)
    with pytest.raises(MemoryError, match="^the paths of this formula tree do not fit in memory$"):
        prove_tessar(f)
    nested = Q
    for _ in range(100):
        nested = Implies(nested, Q)
    assert prove_tessar(R, [nested], max_multiplicity=1) is None
    with pytest.raises(MemoryError, match="^the formula tree does not fit in memory$"):
        prove_tessar(R, [nested], max_multiplicity=2)


def test_long_branches_are_no_memory_error():
    """A conjunction of 100000 atoms from the premise falsum: each of the
    100000 paths is closed by a falsum connection of its own, one level of
    the search each.  The branch takes a few megabytes; counting every
    level's share of the closed paths again at every level made it
    hundreds of gigabytes."""
    from morvane.constructive.tessar import prove_tessar

    level = [atom(f"q{i}") for i in range(100_000)]
    while len(level) > 1:
        level = [And(*level[i:i + 2]) if i + 1 < len(level) else level[i] for i in range(0, len(level), 2)]
    r = prove_tessar(level[0], [FALSUM], max_multiplicity=1)
    assert len(r.connections) == 100_000 and r.substitution.mapping == {}


@pytest.mark.parametrize("depth", [2_000 // STACK_SCALE, 20_000 // STACK_SCALE])
def test_deep_formulas(depth, deep_recursion_limit):
    """Proved natively at any depth the helpers normalise; the result's tree
    is the tree of the class.  Each of the depth + 1 paths is closed by a
    falsum connection of its own."""
    from morvane.constructive.tessar import FormulaTree, prove_tessar

    chain = ex_falso = Implies(FALSUM, Q)
    for _ in range(depth):
        chain = And(chain, ex_falso)
    r = prove_tessar(chain, max_multiplicity=1)
    assert r.multiplicity == 1 and len(r.connections) == depth + 1 and r.substitution.mapping == {}
    assert all(c.negative.id == 0 for c in r.connections)
    assert r.tree.target == chain
    assert layout(r.tree, formulas=False) == layout(FormulaTree(chain), formulas=False)
