"""Properties of substitution and unification on random terms and formulas,
and agreement between the module and its plain-Python rendering."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane.core.ast import Constant, PredicateApp, free_variables
from morvane.core.exceptions import SortMismatchError, UnificationError

from substitution_cases import IMPLEMENTATIONS, load
from substitution_strategies import (
    constants, formula_mappings, formulas, mixed_terms, plain_terms, substitutions, terms_over, var,
)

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

