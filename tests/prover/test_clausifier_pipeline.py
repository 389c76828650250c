"""Clause extraction and the whole pipeline (to_cnf, negate_and_clausify),
the module's names, and the extension module against its plain-Python
rendering on random formulas."""
import random
import subprocess
import sys

import pytest

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, Iff, Implies, Not, Or, PredicateApp,
)

import clausifier_reference
from clausifier_cases import IMPLEMENTATIONS, C, RecordingSignature, atom, const, eq, fn, load, v  # noqa: F401
from random_formulas import random_formula

x, y, z = v(0), v(1), v(2)
P = lambda *a: atom("P", *a)  # noqa: E731
A, B, Cc = atom("A"), atom("B"), atom("C")
Q, R = atom("Q"), atom("R")


def lits(C, *pairs):
    """A clause from (atom, positive) pairs."""
    return C.Clause(frozenset(C.Literal(a, s) for a, s in pairs))


# ---------------------------------------------------------------- formula_to_clauses

def test_clauses_of_literals(C):
    p = P(x)
    got = C.formula_to_clauses(p)
    assert got == [lits(C, (p, True))] and type(got) is list
    (lit,) = got[0].literals
    assert lit.atom is p
    n = Not(p)
    got = C.formula_to_clauses(n)
    assert got == [lits(C, (p, False))]
    (lit,) = got[0].literals
    assert lit.atom is p
    e = eq(x, y)
    assert C.formula_to_clauses(Not(e)) == [lits(C, (e, False))]
    assert C.formula_to_clauses(e) == [lits(C, (e, True))]


def test_clauses_follow_conjunct_order(C):
    expect = [lits(C, (A, True)), lits(C, (B, True)), lits(C, (Cc, True))]
    assert C.formula_to_clauses(And(And(A, B), Cc)) == expect
    assert C.formula_to_clauses(And(A, And(B, Cc))) == expect


def test_clauses_keep_duplicates_and_merge_literals(C):
    assert C.formula_to_clauses(And(A, A)) == [lits(C, (A, True))] * 2
    assert C.formula_to_clauses(Or(A, A)) == [lits(C, (A, True))]
    assert C.formula_to_clauses(Or(A, Or(Not(B), A))) == [lits(C, (A, True), (B, False))]


def test_tautologies_are_dropped(C):
    assert C.formula_to_clauses(Or(A, Not(A))) == []
    assert C.formula_to_clauses(And(A, Not(A))) == [lits(C, (A, True)), lits(C, (A, False))]
    assert C.formula_to_clauses(And(Or(B, Not(B)), Or(A, Not(Cc)))) == [lits(C, (A, True), (Cc, False))]


@pytest.mark.parametrize("bad", [And(Q, R), Implies(A, B), Iff(A, B), Forall(x, A), x, None, 5])
def test_unexpected_formula_inside_clause(C, bad):
    with pytest.raises(ValueError) as e:
        C.formula_to_clauses(And(Or(A, B), Or(A, Or(Not(B), bad))))
    assert str(e.value) == f"Unexpected formula inside clause: {type(bad)}"


def test_unexpected_formula_messages(C):
    with pytest.raises(ValueError) as e:
        C.formula_to_clauses(Or(P(x), And(Q, R)))
    assert str(e.value) == "Unexpected formula inside clause: <class 'morvane.core.ast.And'>"
    with pytest.raises(ValueError) as e:
        C.formula_to_clauses(None)
    assert str(e.value) == "Unexpected formula inside clause: <class 'NoneType'>"


def test_negation_of_a_non_atom_inside_a_clause(C):
    with pytest.raises(AssertionError) as e:
        C.formula_to_clauses(Or(A, Not(Or(A, B))))
    assert str(e.value) == ""


def test_clause_extraction_keeps_subclass_nodes(C):
    class MyOr(Or):
        pass

    class MyPred(PredicateApp):
        pass

    p = MyPred(pred="P", arity=0, args=())
    got = C.formula_to_clauses(MyOr(left=p, right=Not(B)))
    assert got == [lits(C, (p, True), (B, False))]


# ---------------------------------------------------------------- to_cnf

def test_to_cnf_cases(C):
    assert C.to_cnf(Implies(A, B)) == [lits(C, (A, False), (B, True))]
    assert C.to_cnf(Iff(A, B)) == [lits(C, (A, False), (B, True)), lits(C, (B, False), (A, True))]
    assert C.to_cnf(Or(A, And(B, Cc))) == [lits(C, (A, True), (B, True)), lits(C, (A, True), (Cc, True))]
    assert C.to_cnf(Or(A, Not(A))) == []
    assert C.negate_and_clausify(Or(A, Not(A))) == [lits(C, (A, False)), lits(C, (A, True))]
    assert C.to_cnf(formula=A, signature=None) == [lits(C, (A, True))]


def test_to_cnf_skolem_symbols_advance(C):
    f = Exists(x, P(x))
    first = C.to_cnf(f)
    second = C.to_cnf(f)
    assert first == [lits(C, (P(const("sk_c0")), True))]
    assert second == [lits(C, (P(const("sk_c1")), True))]
    C.reset_skolem_counters()
    assert C.to_cnf(f) == first


def test_to_cnf_first_order(C):
    # forall x (P(x) -> exists y R(x, y))
    r = lambda *a: atom("R", *a)  # noqa: E731
    f = Forall(x, Implies(P(x), Exists(y, r(x, y))))
    sig = RecordingSignature()
    got = C.to_cnf(f, signature=sig)
    x2 = v(2)  # above the ids of x and y
    assert got == [lits(C, (P(x2), False), (r(x2, fn("sk_f0", x2)), True))]
    assert sig.calls == [("function", "sk_f0", 1, (x2.sort,), x.sort)]
    assert got[0].free_variables() == {x2}


def test_negate_and_clausify(C):
    sig = RecordingSignature()
    # not (forall x P(x)) gives the unit clause not P(sk_c0)
    got = C.negate_and_clausify(Forall(x, P(x)), signature=sig)
    assert got == [lits(C, (P(const("sk_c0")), False))]
    assert sig.calls == [("constant", "sk_c0", x.sort)]
    assert C.negate_and_clausify(formula=Implies(A, A)) == [lits(C, (A, True)), lits(C, (A, False))]


@pytest.mark.parametrize("bad, message", [
    (x, "Unsupported formula node: <class 'morvane.core.ast.Variable'>"),
    (None, "Unsupported formula node: <class 'NoneType'>"),
])
def test_to_cnf_errors(C, bad, message):
    for f in (bad, And(A, Not(bad)), Exists(x, Or(P(x), bad))):
        with pytest.raises(ValueError) as e:
            C.to_cnf(f)
        assert str(e.value) == message


def test_to_cnf_equalities(C):
    f = Forall(x, Or(Equality(left=x, right=const("a")), Not(Equality(left=x, right=x))))
    got = C.to_cnf(f)
    x1 = v(1)
    assert got == [lits(C, (eq(x1, const("a")), True), (eq(x1, x1), False))]


# ---------------------------------------------------------------- the module

def test_public_names():
    module = load("native")
    public = {n for n in vars(module) if not n.startswith("_")}
    twelve = {"reset_skolem_counters", "Literal", "Clause", "eliminate_implications", "to_nnf",
              "standardize_variables", "skolemize", "drop_universals", "distribute_cnf", "formula_to_clauses",
              "to_cnf", "negate_and_clausify"}
    assert twelve <= public
    assert not hasattr(module, "__all__")
    from morvane.core import ast, signature, sorts, substitutions
    for name in ("Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not",
                 "And", "Or", "Implies", "Iff", "Forall", "Exists", "free_variables", "bound_variables"):
        assert getattr(module, name) is getattr(ast, name)
    assert module.Sort is sorts.Sort and module.Ind is sorts.Ind
    assert module.Signature is signature.Signature
    assert module.substitute_formula is substitutions.substitute_formula
    assert module.substitute_term is substitutions.substitute_term
    for cls in (module.Literal, module.Clause):
        assert cls.__module__ == "morvane.prover.clausifier"


def test_counters_are_module_state():
    module = load("native")
    module.reset_skolem_counters()
    assert module.reset_skolem_counters() is None
    assert next(module._skolem_constant_counter) == 0
    assert next(module._skolem_function_counter) == 0
    # The counters are looked up at every draw: a replaced counter is used.
    import itertools
    module._skolem_constant_counter = itertools.count(40)
    assert module.skolemize(Exists(x, P(x))) == P(const("sk_c40"))
    module.reset_skolem_counters()
    assert module.skolemize(Exists(x, P(x))) == P(const("sk_c0"))


def test_missing_counter_is_a_name_error():
    module = load("native")
    saved = module._skolem_function_counter
    del module._skolem_function_counter
    try:
        with pytest.raises(NameError, match="_skolem_function_counter"):
            module.skolemize(Forall(y, Exists(x, P(x))))
    finally:
        module._skolem_function_counter = saved


def test_substitution_is_looked_up_at_each_call(monkeypatch):
    module = load("native")
    from morvane.core.substitutions import substitute_formula
    calls = []

    def spy(formula, mapping):
        calls.append((formula, dict(mapping)))
        return substitute_formula(formula, mapping)

    monkeypatch.setattr(module, "substitute_formula", spy)
    module.reset_skolem_counters()
    p = P(x)
    got = module.to_cnf(Exists(x, p))
    assert got == [lits(module, (P(const("sk_c0")), True))]
    # standardisation renames the atom, Skolemization inserts the constant
    assert calls == [(p, {x: v(1)}), (P(v(1)), {v(1): const("sk_c0")})]
    calls.clear()
    module.Literal(p).substitute({x: y})
    assert calls == [(p, {x: y})]
    # a replaced function gets the whole renaming environment
    calls.clear()
    module.standardize_variables(Forall(x, Forall(y, p)))
    assert calls == [(p, {x: v(2), y: v(3)})]


# ---------------------------------------------------------------- against the rendering

def plain(clauses):
    """Clauses of either implementation as sets of (atom, polarity) pairs."""
    return [frozenset((lit.atom, lit.positive) for lit in c.literals) for c in clauses]


def _random_cases(n, seed, **kw):
    rng = random.Random(seed)
    return [random_formula(rng, size=rng.randrange(1, 14), **kw) for _ in range(n)]


@pytest.mark.parametrize("free", [False, True])
def test_native_matches_the_rendering_step_by_step(free):
    native = load("native")
    ref = clausifier_reference
    for f in _random_cases(300, 11 + free, equality=True, free=free):
        for mod in (native, ref):
            mod.reset_skolem_counters()
        e1, e2 = native.eliminate_implications(f), ref.eliminate_implications(f)
        assert e1 == e2
        n1, n2 = native.to_nnf(f), ref.to_nnf(f)
        assert n1 == n2
        s1, s2 = native.standardize_variables(n2), ref.standardize_variables(n2)
        assert s1 == s2
        sig1, sig2 = RecordingSignature(), RecordingSignature()
        k1, k2 = native.skolemize(s2, sig1), ref.skolemize(s2, sig2)
        assert k1 == k2 and sig1.calls == sig2.calls
        # Skolemization on input that was not standardised (rebinding, capture)
        assert native.skolemize(n2) == ref.skolemize(n2)
        d1, d2 = native.drop_universals(k2), ref.drop_universals(k2)
        assert d1 == d2
        c1, c2 = native.distribute_cnf(d2), ref.distribute_cnf(d2)
        assert c1 == c2
        assert plain(native.formula_to_clauses(c2)) == plain(ref.formula_to_clauses(c2))


@pytest.mark.parametrize("free", [False, True])
def test_native_matches_the_rendering_end_to_end(free):
    native = load("native")
    ref = clausifier_reference
    for f in _random_cases(300, 23 + free, equality=True, free=free):
        for mod in (native, ref):
            mod.reset_skolem_counters()
        sig1, sig2 = RecordingSignature(), RecordingSignature()
        got, want = native.to_cnf(f, sig1), ref.to_cnf(f, sig2)
        assert plain(got) == plain(want)
        assert [str(c) for c in got] == [str(c) for c in want]
        assert sig1.calls == sig2.calls
        assert plain(native.negate_and_clausify(f)) == plain(ref.negate_and_clausify(f))


def test_without_assertions_the_kind_tests_are_skipped():
    script = (
        "from morvane.core.ast import Constant, Not, Or, PredicateApp, Variable\n"
        "import morvane.prover.clausifier as C\n"
        "A, B = PredicateApp('A', 0, ()), PredicateApp('B', 0, ())\n"
        "inner = Or(A, B)\n"
        "(clause,) = C.formula_to_clauses(Or(A, Not(inner)))\n"
        "assert clause.literals == frozenset({C.Literal(A), C.Literal(inner, False)})\n"
        "import morvane.prover.clausifier as M\n"
        "M.substitute_formula = lambda f, m: Or(f, f)\n"
        "got = C.Literal(A).substitute({Variable(0): Constant('c')})\n"
        "assert got.atom == Or(A, A)\n"
        "print('ok')\n")
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_with_assertions_a_replaced_atom_must_stay_an_atom(monkeypatch):
    module = load("native")
    monkeypatch.setattr(module, "substitute_formula", lambda f, m: Or(f, f))
    with pytest.raises(AssertionError):
        module.Literal(A).substitute({x: const("c")})
