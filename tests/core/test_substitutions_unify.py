"""Unification of terms and atoms, against the module and its plain-Python
rendering alike."""
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane.core.ast import Constant, Equality, FunctionApp, Not, Variable
from morvane.core.exceptions import SortMismatchError, UnificationError
from morvane.core.sorts import Ind, Nat
from morvane.sol.ast_ext import FunctionVariable

from formulas import P, c, f, x
from substitution_cases import IMPLEMENTATIONS, Q, S, a, b, g, n  # noqa: F401  (S is a fixture)
from substitution_strategies import mixed_terms

# Past this many characters an occur check quotes the head of the term's text
# and the text's length.
QUOTED = 65_536


def items(s):
    return list(s.items())


@pytest.mark.parametrize("t1, t2, subst, expected", [
    (x(0), x(0), None, []),
    (f(a(), g(b(), c())), f(a(), g(b(), c())), None, []),
    (x(0), x(1), None, [(x(0), x(1))]),
    (f(x(1)), x(0), None, [(x(0), f(x(1)))]),
    # x is first bound to y, then binding y to a rewrites the value of x
    (f(x(0), x(1)), f(x(1), a()), None, [(x(0), a()), (x(1), a())]),
    (x(1), x(0), {x(0): a()}, [(x(0), a()), (x(1), a())]),
    (g(x(0), f(x(1))), g(f(x(2)), x(0)), None, [(x(0), f(x(2))), (x(1), x(2))]),
    (g(x(0), x(0)), g(f(x(1)), f(a())), None, [(x(0), f(a())), (x(1), a())]),
    # the given bindings come first and are rewritten in their place
    (x(2), f(a()), {x(1): g(x(2), x(2))}, [(x(1), g(f(a()), f(a()))), (x(2), f(a()))]),
    (c(), c(), {x(5): n(1)}, [(x(5), n(1))]),
    (Constant("a", sort=Nat), Constant("a", sort=Nat), None, []),
    (n(0), n(1), None, [(n(0), n(1))]),
    (x(0), f(n(1), x(1)), None, [(x(0), f(n(1), x(1)))]),
])
def test_unifiers(S, t1, t2, subst, expected):
    before = None if subst is None else items(subst)
    result = S.unify_terms(t1, t2, subst)
    assert items(result) == expected
    assert result is not subst and (subst is None or items(subst) == before)


def test_unifier_is_a_new_dict(S):
    s = {x(0): a()}
    assert S.unify_terms(x(1), x(1), s) is not s
    assert S.unify_terms(t1=x(0), t2=a(), subst=s) == s


def occurs_message(var_id, term):
    return f"Occur-check failed: variable v{var_id} occurs in {term!r}"


@pytest.mark.parametrize("t1, t2, subst, error, message", [
    (x(0), f(x(0)), None, UnificationError, occurs_message(0, f(x(0)))),
    (f(x(0)), x(0), None, UnificationError, occurs_message(0, f(x(0)))),
    # the occur check looks at the instantiated term
    (x(0), f(x(1)), {x(1): g(x(0), a())}, UnificationError, occurs_message(0, f(g(x(0), a())))),
    (a(), b(), None, UnificationError, "Constant mismatch: 'a' vs 'b'"),
    (f(x(0)), g(x(0)), None, UnificationError, "Function symbol/arity mismatch: 'f/1' vs 'g/1'"),
    (f(x(0)), f(x(0), x(1)), None, UnificationError, "Function symbol/arity mismatch: 'f/1' vs 'f/2'"),
    (a(), f(x(0)), None, UnificationError, "Cannot unify incompatible term structures: Constant and FunctionApp"),
    (f(), a(), None, UnificationError, "Cannot unify incompatible term structures: FunctionApp and Constant"),
    (a(), P(), None, UnificationError, "Cannot unify incompatible term structures: Constant and PredicateApp"),
    (5, 6, None, UnificationError, "Cannot unify incompatible term structures: int and int"),
    (x(1), b(), {x(1): a()}, UnificationError, "Constant mismatch: 'a' vs 'b'"),
    # the first failing argument pair ends the call
    (g(a(), x(0)), g(b(), f(x(0))), None, UnificationError, "Constant mismatch: 'a' vs 'b'"),
    (g(x(0), a()), g(f(x(0)), b()), None, UnificationError, occurs_message(0, f(x(0)))),
])
def test_unification_failures(S, t1, t2, subst, error, message):
    before = None if subst is None else items(subst)
    with pytest.raises(error) as e:
        S.unify_terms(t1, t2, subst)
    assert type(e.value) is error and str(e.value) == message
    assert subst is None or items(subst) == before


def shared_occurrence(n):
    """f(x1, ..., xn, x0) and f(h(x0, x0), ..., h(x(n-1), x(n-1)), k(xn)): the
    occur check fails on k(h(h(...))) of depth n + 1, whose text doubles at
    every level; and the length of that text, reckoned level by level."""
    xs = [x(i) for i in range(n + 1)]
    left = f(*xs[1:], xs[0])
    right = f(*(f(xs[i], xs[i], name="h") for i in range(n)), f(xs[n], name="k"))
    length = len(repr(x(0)))
    for _ in range(n):
        length = len(repr(f(x(0), x(0), name="h"))) - 2 * len(repr(x(0))) + 2 * length
    length += len(repr(f(x(0), name="k"))) - len(repr(x(0)))
    return left, right, length


@pytest.mark.parametrize("n", [2, 6, 12, 30, 64])
def test_occur_check_on_a_term_with_shared_parts(S, n):
    # the message quotes the term where its text is of ordinary length, else
    # the head of the text and its length: never a text beyond memory
    left, right, length = shared_occurrence(n)
    if S.__name__ != "morvane.core.substitutions" and n > 12:
        pytest.skip("the plain-Python rendering builds the whole text")
    with pytest.raises(UnificationError) as e:
        S.unify_terms(left, right)
    prefix = "Occur-check failed: variable v0 occurs in "
    message = str(e.value)
    assert message.startswith(prefix)
    if length <= QUOTED:
        assert len(message) == len(prefix) + length
    else:
        assert message.endswith(f"... (cut after {QUOTED} of {length} characters)")
        head = message[len(prefix):len(prefix) + QUOTED]
        assert head.startswith("FunctionApp(sort=Ind, func='k', arity=1, args=(FunctionApp(sort=Ind, func='h'")
        if n <= 12:  # the term itself, built here
            term = x(0)
            for _ in range(n):
                term = f(term, term, name="h")
            text = repr(f(term, name="k"))
            assert text[:QUOTED] == head and len(text) == length


class Quoted(FunctionApp):
    def __repr__(self):
        return "«quoted»"


@settings(max_examples=100, deadline=None)
@given(mixed_terms, st.integers(0, 3))
def test_long_occur_check_texts_are_cut_where_the_text_would_be(term, kind):
    # the head and the length the message gives are those of the term's text
    from morvane.core import substitutions
    v = x(9)
    pieces = (f(term, v), Quoted("q", 2, (v, term)), f(v, term, name="ü"),
              FunctionApp(FunctionVariable("F", 0, 1), 1, (v,)))
    piece = pieces[kind]
    while len(repr(piece)) <= QUOTED:
        piece = f(piece, piece, name="h")
    with pytest.raises(UnificationError) as e:
        substitutions.unify_terms(v, piece)
    text = repr(piece)
    assert str(e.value) == (f"Occur-check failed: variable v9 occurs in {text[:QUOTED]}... "
                            f"(cut after {QUOTED} of {len(text)} characters)")


def test_sort_mismatches(S):
    cases = [
        (x(0), Constant("k", sort=Nat), "Sort mismatch unifying v0 (Ind) with term (Nat)", Ind, Nat),
        (Constant("k", sort=Nat), x(0), "Sort mismatch unifying v0 (Ind) with term (Nat)", Ind, Nat),
        (n(3), f(x(1)), "Sort mismatch unifying v3 (Nat) with term (Ind)", Nat, Ind),
        (a(), Constant("a", sort=Nat), "Sort mismatch unifying constant 'a' (Ind) with (Nat)", Ind, Nat),
        (FunctionApp("h", 1, (x(0),), Nat), FunctionApp("h", 1, (x(1),)),
         "Return sort mismatch in function unification: Nat vs Ind", Nat, Ind),
    ]
    for t1, t2, message, expected, actual in cases:
        with pytest.raises(SortMismatchError) as e:
            S.unify_terms(t1, t2)
        assert str(e.value) == message
        assert e.value.expected_sort == expected and e.value.actual_sort == actual


def test_order_of_the_tests(S):
    # within a binding the occur check comes before the sort check
    with pytest.raises(UnificationError, match="Occur-check"):
        S.unify_terms(x(0), FunctionApp("h", 1, (x(0),), Nat))
    # within function applications: symbol, arity, return sort, arguments
    with pytest.raises(UnificationError, match="symbol/arity"):
        S.unify_terms(FunctionApp("h", 1, (a(),), Nat), FunctionApp("h", 2, (b(), a())))
    with pytest.raises(SortMismatchError, match="Return sort"):
        S.unify_terms(FunctionApp("h", 1, (a(),), Nat), FunctionApp("h", 1, (b(),)))
    # within constants the name before the sort
    with pytest.raises(UnificationError, match="Constant mismatch"):
        S.unify_terms(a(), Constant("b", sort=Nat))


def test_given_substitution_with_a_bad_sort(S):
    bad = {x(7): Constant("k", sort=Nat)}
    with pytest.raises(SortMismatchError) as e:
        S.unify_terms(x(1), a(), bad)
    assert str(e.value) == ("Sort mismatch in substitution: variable v7 has sort Ind, "
                            "but replacement term has sort Nat.")
    # no variable is bound, so nothing is validated
    assert items(S.unify_terms(f(a()), f(a()), bad)) == items(bad)
    assert items(S.unify_terms(a(), a(), bad)) == items(bad)


def test_subst_parameter(S):
    for bad in ([], type("D", (dict,), {})(), 0):
        with pytest.raises(TypeError) as e:
            S.unify_terms(x(0), x(1), bad)
        assert str(e.value) == f"Argument 'subst' has incorrect type (expected dict, got {type(bad).__name__})"
    assert S.unify_terms(x(0), x(1), None) == {x(0): x(1)}


def test_symbol_objects_in_messages(S):
    F = FunctionVariable("F", 0, 1)
    with pytest.raises(UnificationError) as e:
        S.unify_terms(f(x(0), name=F), f(x(0)))
    assert str(e.value) == f"Function symbol/arity mismatch: '{F}/1' vs 'f/1'"
    assert S.unify_terms(f(x(0), name=F), f(a(), name=F)) == {x(0): a()}


# ------------------------------------------------------------------- atoms

def test_unify_formulas(S):
    assert items(S.unify_formulas(P(x(0), b()), P(a(), x(1)))) == [(x(0), a()), (x(1), b())]
    assert S.unify_formulas(P(), P()) == {}
    assert items(S.unify_formulas(f1=Equality(x(0), f(x(1))), f2=Equality(a(), f(x(0))))) == \
        [(x(0), a()), (x(1), a())]
    cases = [
        (P(x(0)), Q(x(0)), "Predicate symbol/arity mismatch: 'P/1' vs 'Q/1'"),
        (P(x(0)), P(x(0), x(1)), "Predicate symbol/arity mismatch: 'P/1' vs 'P/2'"),
        (P(x(0)), Equality(x(0), x(1)), "Unification is strictly restricted to first-order atomic formulas."),
        (Not(P()), Not(P()), "Unification is strictly restricted to first-order atomic formulas."),
        (x(0), x(0), "Unification is strictly restricted to first-order atomic formulas."),
        # only left with left and right with right
        (Equality(a(), b()), Equality(b(), a()), "Constant mismatch: 'a' vs 'b'"),
        (P(x(0), x(0)), P(a(), b()), "Constant mismatch: 'a' vs 'b'"),
    ]
    for f1, f2, message in cases:
        with pytest.raises(UnificationError) as e:
            S.unify_formulas(f1, f2)
        assert str(e.value) == message


# -------------------------------------------------------------- cyclic input

CYCLE_SCRIPT = textwrap.dedent("""
    import sys
    sys.path.insert(0, {support!r})
    from morvane.core.ast import Variable, Constant, FunctionApp
    from morvane.core.exceptions import UnificationError
    from substitution_cases import load

    x0, x1, x2, a = Variable(0), Variable(1), Variable(2), Constant("a")
    for name in {impls!r}:
        S = load(name)
        print(name, S.unify_terms(x0, a, {{x0: x0}}) == {{x0: a}},
              S.unify_terms(x1, a, {{x1: x0, x0: x0}}) == {{x1: a, x0: a}})
        for t, subst in ((x0, {{x0: x1, x1: x0}}), (x2, {{x2: x0, x0: x1, x1: x0}})):
            try:
                S.unify_terms(FunctionApp("f", 1, (a,)), t, subst)
            except UnificationError as e:
                print(name, e)
""")


def test_cyclic_given_substitution_does_not_hang():
    import substitution_cases

    support = substitution_cases.__file__.rsplit("/", 1)[0]
    script = CYCLE_SCRIPT.format(support=support, impls=IMPLEMENTATIONS)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    for name in IMPLEMENTATIONS:
        lines = [line for line in out.stdout.splitlines() if line.startswith(name + " ")]
        assert lines == [f"{name} True True",
                         f"{name} Cyclic substitution: resolving variable v0 runs into a cycle",
                         f"{name} Cyclic substitution: resolving variable v2 runs into a cycle"]


# ----------------------------------------------------- outside sort functions

COMPATIBLE_SCRIPT = textwrap.dedent("""
    import sys
    sys.path.insert(0, {support!r})
    import morvane.core.sorts as sorts
    calls = []
    def is_compatible(expected, actual):
        calls.append((str(expected), str(actual)))
        return expected == actual or {{str(expected), str(actual)}} == {{"Ind", "Nat"}}
    sorts.is_compatible = is_compatible
    from morvane.core.ast import Variable, Constant
    from morvane.core.sorts import Nat
    from substitution_cases import load

    for name in {impls!r}:
        S = load(name)
        del calls[:]
        print(name, S.unify_terms(Constant("a"), Constant("a", sort=Nat)) == {{}},
              S.unify_terms(Variable(0), Constant("a", sort=Nat)) == {{Variable(0): Constant("a", sort=Nat)}},
              S.substitute_term(Variable(0, sort=Nat), {{Variable(0, sort=Nat): Constant("k")}}) == Constant("k"),
              calls)
""")


def test_sort_functions_taken_at_import():
    import substitution_cases

    support = substitution_cases.__file__.rsplit("/", 1)[0]
    script = COMPATIBLE_SCRIPT.format(support=support, impls=IMPLEMENTATIONS)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    expected = "True True True [('Ind', 'Nat'), ('Ind', 'Nat'), ('Nat', 'Ind')]"
    assert lines == [f"{name} {expected}" for name in IMPLEMENTATIONS]
