"""How the cost of substitution and unification grows with the input: each
case runs at two sizes in one run and compares them as a ratio, the time
(best of several runs) or the memory the interpreter's allocator traced."""
import pytest

from morvane.core import substitutions as S
from morvane.core import visitors as V
from morvane.core.ast import And, Constant, Forall, PredicateApp, Variable
from morvane.core.exceptions import UnificationError

import substitution_inputs as inputs
from growth import growth, least_cpu_time, traced_peak


def composition(n):
    s1, s2 = inputs.composition(n)
    return lambda: S.compose_substitutions(s1, s2)


def under_quantifiers(n):
    f, s = inputs.bindings_under_quantifiers(n)
    return lambda: S.substitute_formula(f, s)


def shared_levels(transformer, mapping):
    """f = And(f, f), n times over a quantified atom: 2**n paths, n + 3 nodes."""
    def make(n):
        f = Forall(Variable(0), PredicateApp("P", 2, (Variable(0), Variable(1))))
        for _ in range(n):
            f = And(f, f)
        return lambda: transformer(dict(mapping)).visit(f)
    return make


def renaming(call):
    """{y: f(x0, ..., x(n-1))} into forall x0 ... forall x(n-1). P(y): every
    quantifier renames its variable."""
    def make(n):
        f, s = inputs.renaming_at_every_quantifier(n)
        return lambda: call(f, dict(s))
    return make


def occur_check(n):
    left, right = inputs.failed_occur_check(n)

    def call():
        with pytest.raises(UnificationError):
            S.unify_terms(left, right)
    return call


c = Constant("c")
CASES = {
    # name: (make(n) -> call, small n, large n, measure, largest ratio allowed)
    "compose_substitutions": (composition, 2000, 8000, least_cpu_time, 8),
    "substitute_formula, bindings under quantifiers": (under_quantifiers, 1000, 4000, least_cpu_time, 8),
    "substitutions.SubstitutionTransformer, shared levels":
        (shared_levels(S.SubstitutionTransformer, {Variable(1): c}), 10, 16, traced_peak, 4),
    "substitutions.SubstitutionTransformer, shared levels, the bound variable a key":
        (shared_levels(S.SubstitutionTransformer, {Variable(0): c, Variable(1): c}), 10, 16, traced_peak, 4),
    "visitors.SubstitutionTransformer, shared levels":
        (shared_levels(V.SubstitutionTransformer, {Variable(1): c}), 10, 16, traced_peak, 4),
    "visitors.SubstitutionTransformer, shared levels, the bound variable a key":
        (shared_levels(V.SubstitutionTransformer, {Variable(0): c, Variable(1): c}), 10, 16, traced_peak, 4),
    "unify_terms, failed occur check": (occur_check, 10, 16, traced_peak, 4),
    "substitute_formula, renaming at every quantifier":
        (renaming(lambda f, s: S.substitute_formula(f, s)), 1000, 4000, least_cpu_time, 8),
    "substitute_formula, renaming at every quantifier, memory":
        (renaming(lambda f, s: S.substitute_formula(f, s)), 500, 2000, traced_peak, 8),
    "substitutions.SubstitutionTransformer, renaming at every quantifier":
        (renaming(lambda f, s: S.SubstitutionTransformer(s).visit(f)), 1000, 4000, least_cpu_time, 8),
    "substitutions.SubstitutionTransformer, renaming at every quantifier, memory":
        (renaming(lambda f, s: S.SubstitutionTransformer(s).visit(f)), 500, 2000, traced_peak, 8),
    "visitors.SubstitutionTransformer, renaming at every quantifier":
        (renaming(lambda f, s: V.SubstitutionTransformer(s).visit(f)), 1000, 4000, least_cpu_time, 8),
    "visitors.SubstitutionTransformer, renaming at every quantifier, memory":
        (renaming(lambda f, s: V.SubstitutionTransformer(s).visit(f)), 500, 2000, traced_peak, 8),
}


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, small, large, measure, allowed = CASES[case]
    ratio = growth(measure, make(small), make(large), allowed)
    assert ratio < allowed, f"the cost grew {ratio:.1f} times from {small} to {large}"
