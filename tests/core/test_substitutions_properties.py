"""Properties of substitution and unification on random terms and formulas,
and agreement between the module and its plain-Python rendering."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind, free_variables,
)
from morvane.core.exceptions import SortMismatchError, UnificationError
from morvane.core.sorts import Ind, Nat

from substitution_cases import IMPLEMENTATIONS, load
from visitor_cases import SECOND_ORDER, F, X

# ---------------------------------------------------------------- strategies

def var(ids=range(0, 5), sorts=(Ind,)):
    return st.builds(lambda i, s: Variable(i, sort=s), st.sampled_from(list(ids)), st.sampled_from(list(sorts)))


def terms_over(leaves, max_leaves=8):
    def app(children):
        return st.builds(lambda sym, args: FunctionApp(sym, len(args), tuple(args)),
                         st.sampled_from(["f", "g"]), st.lists(children, max_size=2))

    return st.recursive(leaves, app, max_leaves=max_leaves)


constants = st.sampled_from([Constant("a"), Constant("b")])
# Terms of one sort, unifiable often enough to be interesting.
plain_terms = terms_over(var() | constants)
# Terms where symbol clashes, arities and sorts also fail.
mixed_terms = terms_over(var(sorts=(Ind, Nat)) | constants | st.just(Constant("a", sort=Nat)))


def substitutions(values, keys=var()):
    return st.dictionaries(keys, values, max_size=4)


variables_any = st.builds(Variable, st.integers(0, 5), st.sampled_from(list(VariableKind)))
formula_terms = terms_over(variables_any | constants, max_leaves=5)


def _compound(children):
    binary = st.sampled_from([And, Or, Implies, Iff])
    return (
        st.builds(Not, children)
        | st.builds(lambda c, left, right: c(left, right), binary, children, children)
        | st.builds(lambda q, v, body: q(v, body), st.sampled_from([Forall, Exists]), variables_any, children)
        | st.builds(lambda q, body: q(variable=X if q.__name__.endswith("Pred") else F, body=body),
                    st.sampled_from(SECOND_ORDER), children)
    )


atoms = (st.builds(lambda s, args: PredicateApp(s, len(args), tuple(args)), st.sampled_from(["P", "Q"]),
                   st.lists(formula_terms, max_size=3))
         | st.builds(Equality, formula_terms, formula_terms))
formulas = st.recursive(atoms, _compound, max_leaves=10)
# Mappings whose replacements carry the sort of their variable.
formula_mappings = st.dictionaries(variables_any, formula_terms, max_size=4).map(
    lambda m: {k: v for k, v in m.items() if v.sort == k.sort})


def outcome(call, *args):
    """The result of a call, or the type and text of its error."""
    try:
        return "ok", call(*args)
    except (UnificationError, SortMismatchError) as e:
        extra = (e.expected_sort, e.actual_sort) if isinstance(e, SortMismatchError) else ()
        return type(e).__name__, str(e), extra


# ---------------------------------------------------------------- unification

@pytest.mark.parametrize("impl", IMPLEMENTATIONS)
@settings(max_examples=300, deadline=None)
@given(plain_terms, plain_terms)
def test_unifier_makes_both_sides_equal_and_is_idempotent(impl, t1, t2):
    S = load(impl)
    try:
        sigma = S.unify_terms(t1, t2)
    except UnificationError:
        return
    assert S.substitute_term(t1, sigma) == S.substitute_term(t2, sigma)
    keys = set(sigma)
    for value in sigma.values():
        assert not free_variables(value) & keys
    assert S.compose_substitutions(sigma, sigma) == sigma
    for key, value in sigma.items():
        assert key != value


@pytest.mark.parametrize("impl", IMPLEMENTATIONS)
@settings(max_examples=200, deadline=None)
@given(plain_terms, substitutions(terms_over(var(range(10, 14)) | constants, max_leaves=4)))
def test_unifier_is_most_general(impl, t, theta):
    S = load(impl)
    # theta's values use other variables than t, so theta unifies t with theta(t)
    instance = S.substitute_term(t, theta)
    sigma = S.unify_terms(t, instance)
    assert S.substitute_term(S.substitute_term(t, sigma), theta) == instance


@settings(max_examples=200, deadline=None)
@given(mixed_terms, mixed_terms, substitutions(mixed_terms))
def test_unification_agrees_with_the_reference(t1, t2, subst):
    results = [outcome(load(name).unify_terms, t1, t2, dict(subst)) for name in IMPLEMENTATIONS]
    for r in results[1:]:
        assert r == results[0]
        if r[0] == "ok":
            assert list(r[1].items()) == list(results[0][1].items())


@settings(max_examples=200, deadline=None)
@given(st.sampled_from(["P", "Q"]), st.lists(mixed_terms, max_size=3), st.lists(mixed_terms, max_size=3))
def test_atom_unification_agrees_with_the_reference(pred, args1, args2):
    f1 = PredicateApp(pred, len(args1), tuple(args1))
    f2 = PredicateApp("P", len(args2), tuple(args2))
    results = [outcome(load(name).unify_formulas, f1, f2) for name in IMPLEMENTATIONS]
    assert all(r == results[0] for r in results)


# ---------------------------------------------------------------- substitution

@pytest.mark.parametrize("impl", IMPLEMENTATIONS)
@settings(max_examples=200, deadline=None)
@given(plain_terms, substitutions(plain_terms), substitutions(plain_terms))
def test_composition_applies_one_after_the_other(impl, t, s1, s2):
    S = load(impl)
    composed = S.compose_substitutions(s1, s2)
    assert S.substitute_term(t, composed) == S.substitute_term(S.substitute_term(t, s2), s1)
    assert all(k != v for k, v in composed.items())


@pytest.mark.parametrize("impl", IMPLEMENTATIONS)
@settings(max_examples=300, deadline=None)
@given(formulas, formula_mappings)
def test_substitution_never_captures(impl, phi, mapping):
    S = load(impl)
    expected = set()
    for v in free_variables(phi):
        expected |= free_variables(mapping[v]) if v in mapping else {v}
    result = S.substitute_formula(phi, dict(mapping))
    assert free_variables(result) == expected


@settings(max_examples=300, deadline=None)
@given(formulas, formula_mappings)
def test_substitution_agrees_with_the_reference(phi, mapping):
    results, orders = [], []
    for name in IMPLEMENTATIONS:
        m = dict(mapping)
        results.append(load(name).SubstitutionTransformer(m).visit(phi))
        orders.append(list(m))
    assert all(r == results[0] for r in results) and all(o == orders[0] for o in orders)

