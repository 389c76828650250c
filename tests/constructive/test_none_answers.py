"""What a prover's None means: the limits the README and the provers'
docstrings name, each beside a prover that proves the same formula, and the
docstrings themselves, in help() and in the stubs."""
import ast
import inspect
import pathlib

import pytest
from hypothesis import given, settings, strategies as st

import morvane
from morvane.constructive import resolution, tableau, tessar, tornel
from morvane.constructive.common import VERUM
from morvane.core.ast import And, Iff, Implies, Not, Or

import propositional
from propositional import P, Q, R, atom

T = atom("T")


def sequent(f):
    return tornel.prove_tornel(f) is not None


def tableau_valid(f):
    return tableau.prove_tableau(f).is_valid


def matrix(multiplicity=3):
    def prove(f):
        return tessar.prove_tessar(f, max_multiplicity=multiplicity) is not None
    prove.__name__ = f"matrix at {multiplicity}"
    return prove


def prefixed(multiplicity=3):
    def prove(f):
        return resolution.prove_prefixed_resolution(f, max_multiplicity=multiplicity) is not None
    prove.__name__ = f"prefixed at {multiplicity}"
    return prove


def translation(f):
    return resolution.prove_translation_resolution(f) is not None


def auto(f):
    return resolution.prove_resolution(f, method="auto") is not None


def replaced(f, old, new):
    """The propositional formula `f` with every leaf equal to `old` replaced by `new`."""
    if f == old:
        return new
    if isinstance(f, Not):
        return Not(replaced(f.operand, old, new))
    if isinstance(f, (And, Or, Implies, Iff)):
        return type(f)(replaced(f.left, old, new), replaced(f.right, old, new))
    return f


def translation_with_r_renamed(f):
    """The translation prover on `f` with its atom "R" renamed to "T"."""
    return translation(replaced(f, R, T))


# (formula, provers that answer None, provers that prove it)
LIMITS = {
    # "R" names the accessibility relation: its proposition gets no
    # monotonicity axiom and is not carried to later worlds.
    "R => (P => R)": (Implies(R, Implies(P, R)), [translation],
                      [sequent, tableau_valid, auto, prefixed(), translation_with_r_renamed]),
    # The multiplicity bound.
    "~~(P | ~P)": (Not(Not(Or(P, Not(P)))), [matrix(1), prefixed(1)],
                   [matrix(2), prefixed(2), sequent, translation]),
    # Verum on the left of an implication: the sequent prover too.
    "(_top => Q) => Q": (Implies(Implies(VERUM, Q), Q), [sequent, matrix(), prefixed()],
                         [tableau_valid, translation, auto]),
    "~_top => Q": (Implies(Not(VERUM), Q), [sequent, matrix(), prefixed()], [tableau_valid, translation, auto]),
    "~~~~_top": (Not(Not(Not(Not(VERUM)))), [sequent, matrix(), prefixed()], [tableau_valid, translation, auto]),
    # Verum elsewhere: the matrix and prefixed resolution provers only.
    "_top": (VERUM, [matrix(), prefixed()], [sequent, tableau_valid, translation, auto]),
    "Q => _top": (Implies(Q, VERUM), [matrix(), prefixed()], [sequent, tableau_valid, translation, auto]),
}


@pytest.mark.parametrize("formula, limited, proving", LIMITS.values(), ids=LIMITS.keys())
def test_documented_limits_beside_a_prover_that_proves(formula, limited, proving):
    assert [p.__name__ for p in limited if p(formula)] == []
    assert [p.__name__ for p in proving if not p(formula)] == []


def test_auto_falls_back_only_after_none():
    """R => (P => R) is proved by the prefixed method, so "auto" never
    reaches the translation; ~_top => Q is None there and the translation
    proves it."""
    assert isinstance(resolution.prove_resolution(Implies(R, Implies(P, R)), method="auto"),
                      resolution.PrefixedResolutionProofResult)
    assert resolution.prove_resolution(Implies(R, Implies(P, R)), method="translation") is None
    assert isinstance(resolution.prove_resolution(Implies(Not(VERUM), Q), method="auto"),
                      resolution.TranslationResolutionResult)


def test_prefixed_max_steps_bounds_nothing():
    f = Not(Not(Or(P, Not(P))))
    assert resolution.prove_prefixed_resolution(f, max_steps=1) == resolution.prove_prefixed_resolution(f)


def _without_verum(f, z=atom("Z")):
    """`f` with verum replaced by Z => Z, an equivalent formula without it."""
    return replaced(f, VERUM, Implies(z, z))


@settings(max_examples=400, deadline=None)
@given(propositional.formulas(max_leaves=9), st.lists(propositional.formulas(max_leaves=5), max_size=2))
def test_sequent_none_decides_where_verum_is_not_on_the_left(target, premises):
    """Where verum stands on no left side, the sequent prover answers as on
    the equivalent formula without verum, where the calculus decides."""
    answer = tornel.prove_tornel(target, premises) is not None
    plain = tornel.prove_tornel(_without_verum(target), [_without_verum(p) for p in premises]) is not None
    if not any(propositional.verum_on_the_left(f) for f in [target, *premises]):
        assert answer == plain
    else:
        assert plain or not answer  # a proof is a proof


# ---------------------------------------------------------------------------
# help() and the stubs say the same


ENTRY_POINTS = [(tornel, "prove_tornel"), (tornel, "TornelProver.prove"), (tessar, "prove_tessar"),
                (tessar, "TessarProver.prove"), (resolution, "prove_prefixed_resolution"),
                (resolution, "PrefixedResolutionProver.prove"), (resolution, "prove_translation_resolution"),
                (resolution, "TranslationResolutionProver.prove"), (resolution, "prove_resolution"),
                (resolution, "ConstructiveResolutionProver.prove"), (tableau, "TableauProofResult")]


def _stub_docstring(module, qualname):
    stub = pathlib.Path(morvane.__file__).parent / "constructive" / (module.__name__.rsplit(".", 1)[1] + ".pyi")
    body = ast.parse(stub.read_text()).body
    for part in qualname.split("."):
        node = next(n for n in body if isinstance(n, (ast.ClassDef, ast.FunctionDef)) and n.name == part)
        body = node.body
    return ast.get_docstring(node)


@pytest.mark.parametrize("module, qualname", ENTRY_POINTS, ids=[q for _, q in ENTRY_POINTS])
def test_help_and_stub_say_what_none_means(module, qualname):
    obj = module
    for part in qualname.split("."):
        obj = getattr(obj, part)
    doc = inspect.getdoc(obj)
    assert doc == _stub_docstring(module, qualname)
    assert ("None means" in doc or "None is a decision" in doc
            or "without a countermodel means \"unknown\"" in doc), doc
