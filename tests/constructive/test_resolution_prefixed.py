"""Resolution steps and results, and the prefixed resolution prover, in the
native module and in its plain-Python rendering; the two agree on every
derivation."""
import dataclasses

import pytest

from morvane.constructive.common import FALSUM, VERUM
from morvane.core.ast import And, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string

from resolution_cases import COMPARE, P, Q, clause, lit, native, reference, texts, word


@pytest.fixture(params=["native", "reference"])
def side(request):
    return native() if request.param == "native" else reference()


def step(side, *args, **kw):
    return side.R.PrefixedResolutionStep(*args, **kw)


def example_result(side):
    """The result of the report example: P -> P at multiplicity 1."""
    X = side.X
    sigma = X.PrefixSubstitution({X.PrefixVariable("V1"): ()})
    init = clause(side, lit(side, P, 1, "c0.c1.V1"), lit(side, P, 0, "c0.c1"))
    steps = (step(side, "init_1", "initial", (), init),
             step(side, "s2", "resolution", ("init_1",), side.R.PrefixedClause(), sigma),
             step(side, "s3", "empty_clause", ("init_1", "s2"), side.R.PrefixedClause(), sigma))
    return side.R.PrefixedResolutionProofResult(True, Implies(P, P), (), steps, "s3", sigma, 1)


# ---------------------------------------------------------------------------
# Steps and results


def test_step_defaults_and_immutability(side):
    a = step(side, id="init_1", rule_name="initial", premise_ids=(), clause=side.R.PrefixedClause())
    b = step(side, "init_1", "initial", (), side.R.PrefixedClause())
    assert a.parent_literals is None and a.substitution.mapping == {}
    assert a.substitution is not b.substitution and a == b
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.id = "x"
    with pytest.raises(TypeError):
        hash(a)
    assert a.to_dict() == {"id": "init_1", "rule": "initial", "premises": [], "clause": "[]", "substitution": {}}
    assert [f.name for f in dataclasses.fields(a)] == ["id", "rule_name", "premise_ids", "clause", "substitution",
                                                       "parent_literals"]


def test_report_example(side):
    r = example_result(side)
    assert r.to_string() == str(r) == "\n".join([
        "=== Prefixed Resolution Proof (IPC) ===",
        "Target: " + to_string(Implies(P, P)),
        "Status: VALID (Intuitionistically Proven)",
        "Multiplicity: 1",
        "Derivation Steps:",
        "  [init_1] [ P^0:c0.c1, P^1:c0.c1.V1 ] (initial)",
        "  [s2] [] (resolution from init_1)",
        "  [s3] [] (empty_clause from init_1, s2)",
        "Prefix Substitution:",
        "  sigma(V1) = "])
    d = r.to_dict()
    assert list(d) == ["is_valid", "target", "premises", "multiplicity", "empty_clause_id", "substitution", "steps"]
    assert d["empty_clause_id"] == "s3" and d["substitution"] == {"V1": ""} and len(d["steps"]) == 3
    assert d["steps"][0] == {"id": "init_1", "rule": "initial", "premises": [],
                             "clause": "[ P^0:c0.c1, P^1:c0.c1.V1 ]", "substitution": {}}
    assert d["target"] == to_string(Implies(P, P)) and d["premises"] == [] and d["multiplicity"] == 1


def test_minimal_and_unprovable_reports(side):
    X = side.X
    r = side.R.PrefixedResolutionProofResult(False, FALSUM, (), (), None, X.PrefixSubstitution(), 2)
    assert r.to_string() == "\n".join([
        "=== Prefixed Resolution Proof (IPC) ===", "Target: " + to_string(FALSUM), "Status: UNPROVABLE",
        "Multiplicity: 2"])
    assert r.to_dict()["target"] == to_string(FALSUM) and not r.to_string().endswith("\n")
    r2 = side.R.PrefixedResolutionProofResult(True, P, (Q, P), (), None, X.PrefixSubstitution(), 1)
    assert r2.to_string().splitlines()[2] == "Premises: " + to_string(Q) + ", " + to_string(P)
    with pytest.raises(TypeError):
        hash(r2)
    assert r2 == side.R.PrefixedResolutionProofResult(True, P, (Q, P), (), None, X.PrefixSubstitution(), 1)


def test_report_needs_text_premise_ids(side):
    bad = step(side, "s2", "resolution", (1,), side.R.PrefixedClause())
    r = side.R.PrefixedResolutionProofResult(True, P, (), (bad,), "s2", side.X.PrefixSubstitution(), 1)
    with pytest.raises(TypeError):
        r.to_string()


# ---------------------------------------------------------------------------
# The prover


def test_prover_bounds(side):
    Prover = side.R.PrefixedResolutionProver
    p = Prover(0, -5)
    assert (p.max_multiplicity, p.max_steps) == (1, 1)
    p = Prover(2.9)
    assert (p.max_multiplicity, p.max_steps) == (2, 1000)
    assert Prover(max_steps=7).max_steps == 7
    with pytest.raises(TypeError, match=r"^Argument 'max_multiplicity' has incorrect type \(expected int, got str\)$"):
        Prover("3")
    with pytest.raises(TypeError, match="max_steps"):
        Prover(3, None)


def test_p_implies_p(side):
    r = side.R.PrefixedResolutionProver().prove(Implies(P, P))
    assert isinstance(r, side.R.PrefixedResolutionProofResult) and r.is_valid and r.multiplicity == 1
    assert [(s.id, s.rule_name, s.premise_ids) for s in r.steps] == [
        ("init_1", "initial", ()), ("s2", "resolution", ("init_1",)), ("s3", "empty_clause", ("init_1", "s2"))]
    X = side.X
    s2 = r.steps[1]
    assert s2.parent_literals == (lit(side, P, 1, "c0.c1.V1"), lit(side, P, 0, "c0.c1"))
    assert s2.substitution.mapping == {X.PrefixVariable("V1"): ()}
    assert r.empty_clause_id == "s3" and r.substitution.mapping == s2.substitution.mapping
    assert s2.clause == side.R.PrefixedClause() and r.steps[0].clause.to_string() == "[ P^0:c0.c1, P^1:c0.c1.V1 ]"


def test_goal_from_premise(side):
    r = side.R.PrefixedResolutionProver().prove(P, [P])
    assert [(s.id, s.rule_name) for s in r.steps] == [("init_1", "initial"), ("s2", "resolution"),
                                                      ("s3", "empty_clause")]
    assert r.premises == (P,)


def test_falsum_closes_without_resolution(side):
    r = side.R.PrefixedResolutionProver().prove(Implies(FALSUM, P))
    assert [(s.id, s.rule_name, s.premise_ids) for s in r.steps] == [
        ("init_1", "initial", ()), ("s2", "empty_clause", ("init_1",))]
    assert r.substitution.mapping == {}
    r = side.R.PrefixedResolutionProver().prove(And(Implies(FALSUM, P), Implies(FALSUM, Q)))
    assert [(s.id, s.premise_ids) for s in r.steps] == [("init_1", ()), ("init_2", ()), ("s3", ("init_1", "init_2"))]
    r = side.R.PrefixedResolutionProver().prove(Or(P, Q), [FALSUM])
    assert all(s.rule_name != "resolution" for s in r.steps)


@pytest.mark.parametrize("goal", [P, VERUM, FALSUM, Or(P, Not(P))])
def test_unprovable_gives_none(side, goal):
    assert side.R.PrefixedResolutionProver(max_multiplicity=3).prove(goal) is None


@pytest.mark.parametrize("premises", [None, [], ()])
def test_no_premises(side, premises):
    r = side.R.PrefixedResolutionProver().prove(Implies(P, P), premises)
    assert r.premises == () and texts(s.clause for s in r.steps)[0] == "[ P^0:c0.c1, P^1:c0.c1.V1 ]"


def test_results_hold_normalised_formulas(side):
    r = side.R.PrefixedResolutionProver().prove(Implies(P, P), [Not(P)])
    assert r.premises == (Implies(P, FALSUM),) and r.target == Implies(P, P)


def test_max_steps_has_no_effect(side):
    for goal in COMPARE[:6]:
        a = side.R.PrefixedResolutionProver(max_steps=1).prove(goal)
        b = side.R.PrefixedResolutionProver().prove(goal)
        assert (a is None) == (b is None) and (a is None or a.to_dict() == b.to_dict())


def test_search_refutation_of_no_clauses(side):
    prover = side.R.PrefixedResolutionProver()
    _, tree = side.R.clausify_prefixed(P)
    r = prover._search_refutation(target=P, premises=(), initial_clauses=[], tree=tree, multiplicity=1)
    assert [(s.id, s.rule_name, s.premise_ids) for s in r.steps] == [("s1", "empty_clause", ())]
    assert r.is_valid and r.substitution.mapping == {} and r.empty_clause_id == "s1"


def test_search_refutation_argument_types(side):
    prover = side.R.PrefixedResolutionProver()
    clauses, tree = side.R.clausify_prefixed(Implies(P, P))
    kw = dict(target=Implies(P, P), premises=(), initial_clauses=clauses, tree=tree, multiplicity=1)
    with pytest.raises(TypeError, match=r"'premises' has incorrect type \(expected tuple, got list\)"):
        prover._search_refutation(**{**kw, "premises": []})
    with pytest.raises(TypeError, match=r"'initial_clauses' has incorrect type \(expected list, got tuple\)"):
        prover._search_refutation(**{**kw, "initial_clauses": tuple(clauses)})
    with pytest.raises(TypeError, match=r"'multiplicity' has incorrect type \(expected int, got str\)"):
        prover._search_refutation(**{**kw, "multiplicity": "1", "premises": []})
    assert prover._search_refutation(**{**kw, "multiplicity": 1.7}).multiplicity == 1


def test_premises_must_iterate(side):
    with pytest.raises(TypeError):
        side.R.PrefixedResolutionProver().prove(P, 5)


def test_step_numbers(side):
    # Ids increase along every derivation and the final step's number is one
    # more than the last resolution step's (k + 1 without one).
    for goal in COMPARE:
        r = side.R.PrefixedResolutionProver().prove(goal)
        if r is None:
            continue
        k = sum(1 for s in r.steps if s.rule_name == "initial")
        numbers = [int(s.id[1:]) for s in r.steps if s.rule_name != "initial"]
        assert numbers == sorted(numbers) and len(set(numbers)) == len(numbers)
        resolution = [int(s.id[1:]) for s in r.steps if s.rule_name == "resolution"]
        assert numbers[-1] == (resolution[-1] if resolution else k) + 1


def test_failed_branch_numbers_skip(side):
    # The first admissible unifier at the first level fails: the derivation
    # returned starts its resolution steps above k + 1.
    r = side.R.PrefixedResolutionProver().prove(Implies(Implies(P, P), Implies(Implies(P, Q), Implies(P, Q))))
    assert [s.id for s in r.steps] == ["init_1", "init_2", "init_3", "init_4", "s6", "s7", "s8"]


# ---------------------------------------------------------------------------
# Native against the plain-Python rendering


def _same(a, b):
    if a is None or b is None:
        return a is None and b is None
    return a.to_dict() == b.to_dict() and [s.parent_literals is None for s in a.steps] == [
        s.parent_literals is None for s in b.steps]


@pytest.mark.parametrize("goal", COMPARE, ids=lambda g: to_string(g))
def test_native_derivation_equals_reference(goal):
    n, r = native(), reference()
    for m in (1, 2, 3):
        assert _same(n.R.PrefixedResolutionProver(m).prove(goal), r.R.PrefixedResolutionProver(m).prove(goal))
