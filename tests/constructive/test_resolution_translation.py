"""The relational translation, frame axioms and proposition names, the
translation result and the translation prover, in the native module and in
its plain-Python rendering."""
import dataclasses
import re

import pytest

from morvane.constructive.common import FALSUM, VERUM, normalize_formula
from morvane.core.ast import (And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
                              PredicateApp, Variable)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.parser import to_string
from morvane.core.sorts import Ind
from morvane.sol.ast_ext import PredicateVariable

from child import run_child_limited
from deep import SANITIZED
from resolution_cases import native, reference

p, q, r = (PredicateApp(n, 0, ()) for n in "pqr")
w0 = Constant("w0", sort=Ind)
y1, y2 = Variable(1, sort=Ind), Variable(2, sort=Ind)
x, y, z = Variable(1), Variable(2), Variable(3)


def R(s, t):
    return PredicateApp("R", 2, (s, t))


def at(atom, w):
    return PredicateApp(atom.pred, 1, (w,))


@pytest.fixture(params=["native", "reference"])
def side(request):
    return native() if request.param == "native" else reference()


# ---------------------------------------------------------------------------
# Translation


def test_translation_examples(side):
    T = side.R.translate_ipc_to_fol
    counter = [1]
    assert T(Implies(p, p), var_counter=counter) == Forall(y1, Implies(And(R(w0, y1), at(p, y1)), at(p, y1)))
    assert counter == [2]
    counter = [1]
    inner = Forall(y2, Implies(And(R(y1, y2), at(p, y2)), at(q, y2)))
    assert T(Implies(Implies(p, q), r), None, counter) == Forall(y1, Implies(And(R(w0, y1), inner), at(r, y1)))
    assert counter == [3]
    assert T(Not(p)) == Forall(y1, Implies(R(w0, y1), Not(at(p, y1))))
    assert T(Iff(p, q)) == And(Forall(y1, Implies(And(R(w0, y1), at(p, y1)), at(q, y1))),
                               Forall(y2, Implies(And(R(w0, y2), at(q, y2)), at(p, y2))))
    counter = [1]
    assert T(And(p, q), var_counter=counter) == And(at(p, w0), at(q, w0)) and counter == [1]
    assert T(Or(p, q)) == Or(at(p, w0), at(q, w0))


def test_falsum_verum_and_untranslated_parts(side):
    T = side.R.translate_ipc_to_fol
    counter = [1]
    assert T(FALSUM, var_counter=counter) is FALSUM and T(VERUM, var_counter=counter) is VERUM and counter == [1]
    assert T(PredicateApp("_bot", 0, ())) is FALSUM
    assert T(Not(FALSUM)) == Forall(y1, Implies(R(w0, y1), Not(FALSUM)))
    eq = Equality(left=Constant("a"), right=Constant("b"))
    quantified = Forall(Variable(0), PredicateApp("P", 1, (Variable(0),)))
    assert T(eq) is eq and T(quantified) is quantified and T("text") == "text"
    both = T(And(eq, Or(quantified, p)))
    assert both.left is eq and both.right.left is quantified
    # Arguments are dropped; an atom named R is a one-place atom.
    assert T(PredicateApp("P", 2, (Constant("a"), Constant("b")))) == PredicateApp("P", 1, (w0,))
    assert T(PredicateApp("R", 0, ())) == PredicateApp("R", 1, (w0,))


def test_counters_and_worlds(side):
    T = side.R.translate_ipc_to_fol
    counter = [5]
    out = T(Implies(p, Not(q)), var_counter=counter)
    assert out.variable == Variable(5, sort=Ind) and out.body.right.variable == Variable(6, sort=Ind)
    assert counter == [7]
    assert T(Implies(p, p)).variable.id == 1 and T(Implies(p, p)).variable.id == 1
    c = Constant("u")
    assert T(p, c) == at(p, c) and T(formula=p, world_term=c) == at(p, c)
    # Each equivalence translates its sides twice, at two worlds.
    nested = T(Iff(Iff(p, q), r))
    assert to_string(nested).count("p(") == 4


def test_translation_errors(side):
    T = side.R.translate_ipc_to_fol

    class MyList(list):
        pass

    for bad, name in (((1,), "tuple"), (MyList([1]), "MyList"), (5, "int")):
        with pytest.raises(TypeError, match=rf"^Argument 'var_counter' has incorrect type \(expected list, got {name}\)$"):
            T(p, None, bad)
    with pytest.raises(IndexError):
        T(Implies(p, p), var_counter=[])
    counter = [-1]
    with pytest.raises(InvalidFormulaError, match=r"Variable ID must be non-negative, got -1\."):
        T(Not(p), var_counter=counter)
    assert counter == [-1]


# ---------------------------------------------------------------------------
# Frame axioms and names


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("replaced, message", [
    # Measured before it starts: 2^30 and more objects.
    (False, r"the translation of this formula \(\d{10,} nodes\) does not fit in memory"),
    # A replaced normalisation: watched as it grows.
    (True, r"the translation of this formula does not fit in memory"),
])
def test_translation_too_large_for_memory(replaced, message):
    """A chain of 30 equivalences translates each side twice at every level:
    MemoryError names the translation, and what was made of it is freed
    again while memory is short, without aborting the process."""
    out = run_child_limited(f"""
        import resource
        import morvane.constructive.resolution as R
        from morvane.core.ast import Iff, PredicateApp
        if {replaced}:
            normalize = R.normalize_formula
            R.normalize_formula = lambda f: normalize(f)
        f = PredicateApp("a0", 0, ())
        for i in range(1, 31):
            f = Iff(f, PredicateApp(f"a{{i}}", 0, ()))
        if {replaced}:
            limit_memory(512 << 20)
        else:
            resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        try:
            R.translate_ipc_to_fol(f)
        except MemoryError as e:
            print(e)
        print(R.translate_ipc_to_fol(Iff(PredicateApp("p", 0, ()), PredicateApp("q", 0, ()))).left.variable.id)
    """)
    first, second = out.splitlines()
    assert re.fullmatch(message, first)
    assert second == "1"


def test_a_memory_error_of_the_interpreter_names_the_translation():
    """An allocation that fails between two looks of the watch raises the
    interpreter's MemoryError without a message: it names the translation
    too (here a world whose hash raises it, as a failed allocation would)."""
    class World(Constant):
        def __hash__(self):
            raise MemoryError

    with pytest.raises(MemoryError, match=r"^the translation of this formula does not fit in memory$"):
        native().R.translate_ipc_to_fol(Implies(p, q), World("w"))


def test_frame_axioms(side):
    F = side.R.get_frame_axioms
    refl = Forall(x, R(x, x))
    trans = Forall(x, Forall(y, Forall(z, Implies(And(R(x, y), R(y, z)), R(x, z)))))

    def mono(n):
        P = PredicateApp(n, 1, (x,))
        return Forall(x, Forall(y, Implies(And(P, R(x, y)), PredicateApp(n, 1, (y,)))))

    assert F([]) == [refl, trans]
    axioms = F(["Q", "P", "Q"])
    assert axioms == [refl, trans, mono("P"), mono("Q")]
    # One R(x, y) node for transitivity and every monotonicity axiom.
    assert axioms[1].body.body.body.left.left is axioms[2].body.body.left.right is axioms[3].body.body.left.right
    assert F(["R", "_bot", "_top", "a"]) == [refl, trans, mono("a")]
    assert F("PQ") == [refl, trans, mono("P"), mono("Q")]
    assert F(atomic_predicates=("P",)) == [refl, trans, mono("P")]
    with pytest.raises(TypeError):
        F(["a", 1])
    with pytest.raises(TypeError):
        F([["a"]])
    with pytest.raises(InvalidFormulaError, match="Predicate name cannot be empty."):
        F([""])


def test_frame_axioms_of_every_kind_of_collection():
    """The names are gathered and put in order as sorted(set(...)) does, whatever holds them."""
    import random

    names = [f"p{i}" for i in range(3000)] + ["R", "_top"]
    random.Random(1).shuffle(names)
    numbers = [random.Random(2).randrange(-10**30, 10**30) for _ in range(3000)]
    cases = [names, set(names), frozenset(names), dict.fromkeys(names), iter(names), tuple(numbers), set(numbers),
             [frozenset({1}), frozenset({2}), frozenset({1, 2}), frozenset()],  # ordered only in part
             {frozenset({3}), frozenset({4})}, [2.5, 1, True], {1: 0, "a": 1}, ["a", 1],
             [PredicateVariable("X", 0, 1)], {PredicateVariable("X", 0, 1), PredicateVariable("Y", 1, 1)}]
    for case in cases:
        outcomes = []
        for side in (native(), reference()):
            collection = iter(names) if isinstance(case, type(iter(names))) else case
            try:
                outcomes.append(side.R.get_frame_axioms(collection))
            except Exception as e:  # names that do not sort, or name no predicate
                outcomes.append((type(e).__name__, str(e)))
        assert outcomes[0] == outcomes[1]


def test_extract_predicate_names(side):
    E = side.R._extract_predicate_names
    assert E(Implies(p, And(q, Not(p)))) == {"p", "q"}
    assert E(Implies(FALSUM, p)) == {"p"}
    assert E(PredicateApp("_bot", 1, (Constant("a"),))) == set()
    assert E(Forall(Variable(0), PredicateApp("P", 1, (Variable(0),)))) == set()
    assert E(Equality(left=Constant("a"), right=Constant("b"))) == set()
    assert E(Iff(p, Or(q, r))) == {"p", "q", "r"} and E(formula=p) == {"p"}
    assert "_extract_predicate_names" not in side.R.__all__


# ---------------------------------------------------------------------------
# The result record


def test_result_record(side):
    Res = side.R.TranslationResolutionResult
    pp = Implies(p, p)
    r1 = Res(True, pp, (), pp, (), (), None)
    assert r1.to_string() == str(r1) == "\n".join([
        "=== Relational Translation Resolution Proof (IPC -> FOL) ===",
        "Target (IPC): " + to_string(pp), "Target (FOL): " + to_string(pp),
        "Status: VALID (Proven via FOL Superposition/Resolution)", "Frame Axioms Count: 0"])
    assert r1.to_dict() == {"is_valid": True, "target_ipc": to_string(pp), "premises_ipc": [],
                            "target_fol": to_string(pp), "premises_fol": [], "frame_axioms": [],
                            "has_proof_dag": False}

    class DAG:
        steps = [1, 2, 3, 4]

    r2 = Res(is_valid=False, target_ipc=p, premises_ipc=(q, r), target_fol=p, premises_fol=(q,),
             frame_axioms=(p, q), proof_dag=DAG())
    lines = r2.to_string().splitlines()
    assert lines[2] == "Premises (IPC): " + to_string(q) + ", " + to_string(r)
    assert lines[4] == "Status: UNPROVABLE" and lines[5] == "Frame Axioms Count: 2"
    assert lines[6] == "Reconstructed Proof Steps: 4" and len(lines) == 7
    assert r2.to_dict()["premises_fol"] == [to_string(q)] and r2.to_dict()["has_proof_dag"] is True
    assert r2 == Res(False, p, (q, r), p, (q,), (p, q), r2.proof_dag)
    with pytest.raises(TypeError):
        hash(r1)
    with pytest.raises(TypeError):
        Res(True, p)
    assert [f.name for f in dataclasses.fields(Res)] == ["is_valid", "target_ipc", "premises_ipc", "target_fol",
                                                        "premises_fol", "frame_axioms", "proof_dag"]


# ---------------------------------------------------------------------------
# The translation prover


class SpyEngine:
    """An engine that records its calls and answers as told."""

    calls = []
    answer = "dag"

    def __init__(self, signature, config):
        self.signature, self.config = signature, config

    def prove(self, target, premises, max_steps, timeout_sec):
        SpyEngine.calls.append((self, target, list(premises), max_steps, timeout_sec))
        if isinstance(SpyEngine.answer, BaseException):
            raise SpyEngine.answer
        return SpyEngine.answer


class SpySignature:
    made = []

    def __init__(self):
        self.calls = []
        SpySignature.made.append(self)

    def register_predicate(self, *args):
        self.calls.append(("predicate",) + args)

    def register_constant(self, *args):
        self.calls.append(("constant",) + args)


@pytest.fixture
def spies(side, monkeypatch):
    SpyEngine.calls, SpyEngine.answer, SpySignature.made = [], "dag", []
    monkeypatch.setattr(side.R, "TheoremProver", SpyEngine)
    monkeypatch.setattr(side.R, "Signature", SpySignature)
    return side


def test_p_implies_p_is_proved(side):
    res = side.R.TranslationResolutionProver().prove(Implies(p, p))
    assert isinstance(res, side.R.TranslationResolutionResult) and res.is_valid
    assert "Frame Axioms Count: 3" in res.to_string() and res.proof_dag is not None
    assert len(res.frame_axioms) == 3 and res.premises_fol == res.frame_axioms
    assert res.to_string().splitlines()[-1] == f"Reconstructed Proof Steps: {len(res.proof_dag.steps)}"


def test_what_the_engine_and_signature_receive(spies):
    side = spies
    prover = side.R.TranslationResolutionProver(max_steps=77, timeout_sec=3)
    res = prover.prove(Not(p), [Implies(q, p), Iff(q, r)])
    [(engine, target, premises, steps, timeout)] = SpyEngine.calls
    assert (steps, timeout) == (77, 3.0) and type(timeout) is float
    assert engine.config.prover_max_steps == 77 and engine.config.prover_timeout_sec == 3.0
    frame = side.R.get_frame_axioms(["p", "q", "r"])
    assert premises[:5] == frame and len(premises) == 7
    assert premises[5] == side.R.translate_ipc_to_fol(Implies(q, p))
    assert target == side.R.translate_ipc_to_fol(Implies(p, FALSUM))
    assert res.target_ipc == Implies(p, FALSUM) and res.premises_ipc == (Implies(q, p), normalize_formula(Iff(q, r)))
    assert res.premises_fol == tuple(premises) and res.frame_axioms == tuple(frame) and res.proof_dag == "dag"
    [sig] = SpySignature.made
    assert engine.signature is sig
    assert sig.calls[0] == ("predicate", "R", 2, (Ind, Ind)) and sig.calls[-1] == ("constant", "w0", Ind)
    assert sorted(sig.calls[1:-1]) == [("predicate", n, 1, (Ind,)) for n in "pqr"]


def test_no_premises_and_a_proposition_named_R(spies):
    side = spies
    side.R.TranslationResolutionProver().prove(Implies(PredicateApp("R", 0, ()), p))
    [(_, target, premises, _, _)] = SpyEngine.calls
    assert premises == side.R.get_frame_axioms(["p"])  # no monotonicity axiom for R
    [sig] = SpySignature.made
    assert sig.calls[0] == ("predicate", "R", 2, (Ind, Ind)) and ("predicate", "R", 1, (Ind,)) in sig.calls
    assert target.body.left.right == PredicateApp("R", 1, (Variable(1, sort=Ind),))


def test_engine_returning_none_or_raising(spies):
    side = spies
    SpyEngine.answer = None
    res = side.R.TranslationResolutionProver().prove(Implies(p, p))
    assert res.is_valid and res.proof_dag is None and res.to_dict()["has_proof_dag"] is False
    assert "Reconstructed Proof Steps" not in res.to_string()
    for failure in (RuntimeError("no proof"), ValueError("x")):
        SpyEngine.answer = failure
        assert side.R.TranslationResolutionProver().prove(Implies(p, p)) is None
    SpyEngine.answer = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        side.R.TranslationResolutionProver().prove(Implies(p, p))


def test_unprovable_gives_none(side):
    for goal in (p, Or(p, Not(p)), Implies(Not(Not(p)), p), FALSUM):
        assert side.R.TranslationResolutionProver(timeout_sec=5).prove(goal) is None


@pytest.mark.parametrize("target, premises", [
    # The translation drops arguments: P(a) -> P(b) would become p(w) -> p(w).
    (Implies(PredicateApp("P", 1, (Constant("a"),)), PredicateApp("P", 1, (Constant("b"),))), None),
    # Quantified formulas and equalities would reach the engine as they are.
    (Forall(Variable(0), Or(PredicateApp("P", 1, (Variable(0),)), Not(PredicateApp("P", 1, (Variable(0),))))), None),
    (Equality(left=Constant("a"), right=Constant("a")), None),
    (p, [Exists(Variable(0), PredicateApp("P", 1, (Variable(0),))), p]),
    (Implies(PredicateApp("P", 1, (Constant("a"),)), PredicateApp("P", 1, (Constant("a"),))), None),
])
def test_only_propositional_input_is_proved(side, target, premises, monkeypatch):
    assert side.R.TranslationResolutionProver().prove(target, premises) is None
    # And the engine is never asked.
    SpyEngine.calls = []
    monkeypatch.setattr(side.R, "TheoremProver", SpyEngine)
    assert side.R.TranslationResolutionProver().prove(target, premises) is None
    assert SpyEngine.calls == []


def test_translation_prover_bounds(side):
    P = side.R.TranslationResolutionProver
    a = P(max_steps=0, timeout_sec=0)
    assert (a.max_steps, a.timeout_sec) == (1, 0.1)
    assert P(2.7).max_steps == 2 and P(True).max_steps == 1 and P(7, 2).timeout_sec == 2.0
    assert P(timeout_sec=float("nan")).timeout_sec == 0.1
    with pytest.raises(TypeError, match=r"^Argument 'max_steps' has incorrect type \(expected int, got NoneType\)$"):
        P(None)
    with pytest.raises(TypeError):
        P(5, "1.0")
    with pytest.raises(ValueError):
        P(float("nan"))


def test_translation_prover_premises(side):
    res = side.R.TranslationResolutionProver().prove(q, (Implies(p, q), p))
    assert res is not None and res.premises_ipc == (Implies(p, q), p)
    for none in (None, [], ()):
        assert side.R.TranslationResolutionProver().prove(Implies(p, p), none).premises_ipc == ()
    with pytest.raises(TypeError):
        side.R.TranslationResolutionProver().prove(p, 5)
