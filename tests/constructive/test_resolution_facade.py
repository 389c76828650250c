"""The resolution facade, the entry functions, the module as a whole, the
names it looks up when a proof runs, and the prefixed search's robustness,
in the native module and in its plain-Python rendering."""
import random

import pytest

from morvane.constructive import resolution, tornel
from morvane.constructive.common import FALSUM, normalize_formula
from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string

import resolution_reference
from deep import deep_formula
from resolution_cases import COMPARE, P, Q, R_, native, reference

EXPORTS = ["PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
           "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause", "PrefixedResolutionProver",
           "prove_prefixed_resolution", "translate_ipc_to_fol", "get_frame_axioms", "TranslationResolutionResult",
           "TranslationResolutionProver", "prove_translation_resolution", "ConstructiveResolutionProver",
           "prove_resolution"]


@pytest.fixture(params=["native", "reference"])
def side(request):
    return native() if request.param == "native" else reference()


# ---------------------------------------------------------------------------
# The module


def test_export_list_and_loaded_names():
    assert resolution.__all__ == EXPORTS and type(resolution.__all__) is list
    assert resolution_reference.__all__ == EXPORTS
    for name in ("dataclass", "field", "Formula", "Term", "Variable", "Constant", "PredicateApp", "Equality", "Not",
                 "And", "Or", "Implies", "Iff", "Forall", "to_string", "Ind", "Signature", "SolverConfig", "FALSUM",
                 "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula", "PrefixSymbol",
                 "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution", "unify_prefixes",
                 "is_admissible", "PositionType", "Position", "FormulaTree", "TheoremProver", "ProofDAG",
                 "_extract_predicate_names"):
        assert hasattr(resolution, name), name
    from morvane.prover.engine import TheoremProver
    from morvane.constructive.matrix import FormulaTree
    assert resolution.TheoremProver is TheoremProver and resolution.FormulaTree is FormulaTree


# ---------------------------------------------------------------------------
# The facade


def test_facade_settings(side):
    F = side.R.ConstructiveResolutionProver
    f = F()
    assert (f.method, f.max_multiplicity, f.max_steps, f.timeout_sec) == ("prefixed", 3, 1000, 10.0)
    f = F("PREFIXED", 0, 0, 0)
    assert (f.method, f.max_multiplicity, f.max_steps, f.timeout_sec) == ("prefixed", 1, 1, 0.1)
    assert F(max_multiplicity=-3).max_multiplicity == 1 and F(timeout_sec=-1).timeout_sec == 0.1
    assert F(timeout_sec=0.05).timeout_sec == 0.1 and F(timeout_sec=float("nan")).timeout_sec == 0.1
    two = F(timeout_sec=2).timeout_sec
    assert two == 2.0 and type(two) is float
    assert F(" Auto").method == " auto" and F(method="Auto").method == "auto"
    with pytest.raises(TypeError, match=r"^Argument 'method' has incorrect type \(expected str, got NoneType\)$"):
        F(None)
    with pytest.raises(TypeError, match=r"^Argument 'max_steps' has incorrect type \(expected int, got str\)$"):
        F("prefixed", 3, "5")
    # Numbers are converted before the method is tested.
    with pytest.raises(TypeError, match="max_multiplicity"):
        F(None, "3")


@pytest.mark.parametrize("make, fields", [
    (lambda R, n: R.ConstructiveResolutionProver("prefixed", n, n), ("max_multiplicity", "max_steps")),
    (lambda R, n: R.PrefixedResolutionProver(n, n), ("max_multiplicity", "max_steps")),
    (lambda R, n: R.TranslationResolutionProver(n), ("max_steps",)),
])
def test_bounds_beyond_machine_integers_are_kept(side, make, fields):
    for n in (2**63, 2**100, 2**100 + 0.0):
        prover = make(side.R, n)
        for field in fields:
            value = getattr(prover, field)
            assert value == int(n) and type(value) is int


def test_facade_dispatch(side):
    F = side.R.ConstructiveResolutionProver
    res = F("PREFIXED").prove(Implies(P, P))
    assert isinstance(res, side.R.PrefixedResolutionProofResult)
    res = F("translation").prove(Implies(P, P))
    assert isinstance(res, side.R.TranslationResolutionResult)
    assert isinstance(F("Auto").prove(Implies(P, P)), side.R.PrefixedResolutionProofResult)
    for method in (" prefixed", "", "unknown"):
        with pytest.raises(ValueError) as err:
            F(method).prove(P)
        assert str(err.value) == "Unknown constructive resolution method: " + method
    # Tuples of premises reach the prover; the entry functions refuse them.
    assert F().prove(P, (P,)) is not None
    f = F()
    assert f.prove(Implies(P, P)) is not None
    f.method = "translation"
    assert isinstance(f.prove(Implies(P, P)), side.R.TranslationResolutionResult)
    f.method = "nothing"
    with pytest.raises(ValueError, match="nothing$"):
        f.prove(P)


def test_auto_falls_back_to_translation(side, monkeypatch):
    calls = []

    class Engine:
        def __init__(self, signature, config):
            pass

        def prove(self, target, premises, max_steps, timeout_sec):
            calls.append(target)
            return "dag"

    monkeypatch.setattr(side.R, "TheoremProver", Engine)
    res = side.R.prove_resolution(Implies(P, P), method="auto")
    assert isinstance(res, side.R.PrefixedResolutionProofResult) and calls == []
    # Excluded middle: the prefixed method fails, the (replaced) engine answers.
    res = side.R.prove_resolution(Or(P, Not(P)), method="auto", max_multiplicity=1)
    assert isinstance(res, side.R.TranslationResolutionResult) and len(calls) == 1 and res.proof_dag == "dag"


def test_auto_stops_at_an_error_of_the_prefixed_method(side, monkeypatch):
    def broken(*args, **kw):
        raise RuntimeError("tree")

    monkeypatch.setattr(side.R, "FormulaTree", broken)
    if side.name == "reference":
        monkeypatch.setattr(side.R, "clausify_prefixed", lambda **kw: broken())
    with pytest.raises(RuntimeError, match="tree"):
        side.R.prove_resolution(Implies(P, P), method="auto")


# ---------------------------------------------------------------------------
# The entry functions


def test_entry_functions(side):
    R = side.R
    assert R.prove_resolution(Implies(P, P)).is_valid
    assert R.prove_prefixed_resolution(Implies(P, P), None, 2.7).multiplicity == 1
    assert R.prove_translation_resolution(Implies(P, P)).is_valid
    assert R.prove_resolution(P, []) is None and R.prove_resolution(P, None) is None
    assert R.prove_resolution(P, [P]).premises == (P,)
    # Excluded middle needs more than one multiplicity to fail for good.
    assert R.prove_prefixed_resolution(Or(P, Not(P)), max_multiplicity=2.7) is None


@pytest.mark.parametrize("call, message", [
    (lambda R: R.prove_resolution(P, (P,)), r"'premises' has incorrect type \(expected list, got tuple\)"),
    (lambda R: R.prove_resolution(P, None, None), r"'method' has incorrect type \(expected str, got NoneType\)"),
    (lambda R: R.prove_prefixed_resolution(P, None, 3, "x"), r"'max_steps' has incorrect type \(expected int, got str\)"),
    (lambda R: R.prove_prefixed_resolution(P, (P,), 3, "x"), r"'max_steps' has incorrect type \(expected int, got str\)"),
    (lambda R: R.prove_translation_resolution(P, {P}), r"'premises' has incorrect type \(expected list, got set\)"),
    (lambda R: R.prove_resolution(P, None, "prefixed", "3"), r"'max_multiplicity' has incorrect type \(expected int, got str\)"),
])
def test_entry_function_boundaries(side, call, message):
    with pytest.raises(TypeError, match=message):
        call(side.R)


def test_entry_function_conversions(side):
    class MyList(list):
        pass

    with pytest.raises(TypeError, match="expected list, got MyList"):
        side.R.prove_resolution(P, MyList([P]))
    with pytest.raises(TypeError):
        side.R.prove_translation_resolution(P, None, 1000, "1")
    with pytest.raises(ValueError):
        side.R.prove_resolution(P, None, "prefixed", float("nan"))
    with pytest.raises(OverflowError):
        side.R.prove_resolution(P, None, "prefixed", 3, float("inf"))
    with pytest.raises(ValueError, match="^Unknown constructive resolution method: bogus$"):
        side.R.prove_resolution(P, method="BOGUS")


# ---------------------------------------------------------------------------
# Names the module looks up when a proof runs


def test_printer_is_looked_up(side, monkeypatch):
    res = side.R.prove_prefixed_resolution(Implies(P, P))
    monkeypatch.setattr(side.R, "to_string", lambda f: "<formula>")
    assert res.to_string().splitlines()[1] == "Target: <formula>"
    assert "[ <formula>^0:c0.c1, <formula>^1:c0.c1.V1 ]" in res.to_string()
    assert res.to_dict()["target"] == "<formula>"


def _same(a, b):
    return (a is None and b is None) or (a is not None and b is not None and a.to_dict() == b.to_dict())


def test_replaced_prefix_functions_are_called(monkeypatch):
    """With the tree, unification and admissibility replaced by wrappers, the
    search calls them and finds the same derivations."""
    mod = native().R
    plain = [mod.PrefixedResolutionProver().prove(g) for g in COMPARE]
    calls = {"tree": 0, "unify": 0, "admissible": 0}
    tree, unify, admissible = mod.FormulaTree, mod.unify_prefixes, mod.is_admissible

    def counting(name, fn):
        def wrapper(*a, **kw):
            calls[name] += 1
            return fn(*a, **kw)
        return wrapper

    monkeypatch.setattr(mod, "FormulaTree", counting("tree", tree))
    monkeypatch.setattr(mod, "unify_prefixes", counting("unify", unify))
    monkeypatch.setattr(mod, "is_admissible", counting("admissible", admissible))
    stepped = [mod.PrefixedResolutionProver().prove(g) for g in COMPARE]
    assert all(calls.values())
    assert all(_same(a, b) for a, b in zip(plain, stepped))


def test_overridden_search_sees_every_multiplicity(side):
    seen = []

    class Spy(side.R.PrefixedResolutionProver):
        def _search_refutation(self, target, premises, initial_clauses, tree, multiplicity):
            seen.append((multiplicity, len(initial_clauses), type(premises), target))
            return super()._search_refutation(target=target, premises=premises, initial_clauses=initial_clauses,
                                              tree=tree, multiplicity=multiplicity)

    goal = Implies(Not(Not(Or(P, Not(P)))), Q)
    assert Spy(max_multiplicity=2).prove(goal, [Not(Q)]) is None
    assert [m for m, *_ in seen] == [1, 2] and all(t is tuple for _, _, t, _ in seen)
    assert seen[0][3] == Implies(Implies(Implies(Or(P, Implies(P, FALSUM)), FALSUM), FALSUM), Q)
    for g in COMPARE:
        assert _same(Spy().prove(g), side.R.PrefixedResolutionProver().prove(g))


def test_search_refutation_on_clausify_output_equals_prove(side):
    for goal in COMPARE:
        want = side.R.PrefixedResolutionProver(max_multiplicity=1).prove(goal)
        clauses, tree = side.R.clausify_prefixed(goal)
        got = side.R.PrefixedResolutionProver()._search_refutation(
            target=normalize_formula(goal), premises=(), initial_clauses=clauses, tree=tree, multiplicity=1)
        assert _same(want, got) or want is None


# ---------------------------------------------------------------------------
# Agreement: native and rendering, and with the sequent prover


def _random_formula(rng, depth):
    # No verum: the sequent calculus, the check here, does not take apart an
    # implication whose left side is verum.
    if depth == 0 or rng.random() < 0.25:
        return rng.choice([P, Q, R_, FALSUM])
    kind = rng.choice("aoin")
    if kind == "n":
        return Not(_random_formula(rng, depth - 1))
    cls = {"a": And, "o": Or, "i": Implies}[kind]
    return cls(_random_formula(rng, depth - 1), _random_formula(rng, depth - 1))


def _random_problems(seed, count):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        goal = _random_formula(rng, 3)
        premises = [_random_formula(rng, 2) for _ in range(rng.randint(0, 2))]
        # Keep the formula trees small enough for the plain rendering.
        clauses, _ = reference().R.clausify_prefixed(goal, premises, 2)
        if len(clauses) <= 24:
            out.append((goal, premises))
    return out


@pytest.mark.parametrize("seed", range(4))
def test_native_equals_reference_and_proofs_are_valid(seed):
    n, r = native().R, reference().R
    for goal, premises in _random_problems(seed, 30):
        a = n.PrefixedResolutionProver(max_multiplicity=2).prove(goal, premises)
        b = r.PrefixedResolutionProver(max_multiplicity=2).prove(goal, premises)
        assert _same(a, b), to_string(goal)
        if a is not None:
            # What prefixed resolution proves is intuitionistically valid.
            assert tornel.prove_tornel(goal, premises) is not None, to_string(goal)
        t = n.prove_translation_resolution(goal, premises)
        if t is not None:
            assert tornel.prove_tornel(goal, premises) is not None, to_string(goal)


# ---------------------------------------------------------------------------
# Robustness


def test_deep_formulas_never_crash(deep_recursion_limit):
    f = deep_formula(100_000)
    for call in (lambda: resolution.translate_ipc_to_fol(f), lambda: resolution._extract_predicate_names(f),
                 lambda: resolution.prove_translation_resolution(f),
                 lambda: resolution.prove_prefixed_resolution(f, max_multiplicity=1)):
        try:
            call()
        except (RecursionError, MemoryError):
            pass
    chain = P
    for _ in range(100_000):
        chain = Implies(P, chain)
    out = resolution.translate_ipc_to_fol(chain)
    assert out.variable.id == 1
