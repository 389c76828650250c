"""How the cost of substitution and unification grows with the input: each
case runs at two sizes in one run and compares them as a ratio, the time
(best of several runs) or the memory the interpreter's allocator traced."""
import time
import tracemalloc

import pytest

from morvane.core import substitutions as S
from morvane.core import visitors as V
from morvane.core.ast import And, Constant, Forall, PredicateApp, Variable
from morvane.core.exceptions import UnificationError

import substitution_inputs as inputs


def best_time(call, runs=5):
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        call()
        best = min(best, time.process_time() - start)
    return best


def traced_peak(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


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


def occur_check(n):
    left, right = inputs.failed_occur_check(n)

    def call():
        with pytest.raises(UnificationError):
            S.unify_terms(left, right)
    return call


c = Constant("c")
CASES = {
    # name: (make(n) -> call, small n, large n, measure, largest ratio allowed)
    "compose_substitutions": (composition, 2000, 8000, best_time, 8),
    "substitute_formula, bindings under quantifiers": (under_quantifiers, 1000, 4000, best_time, 8),
    "substitutions.SubstitutionTransformer, shared levels":
        (shared_levels(S.SubstitutionTransformer, {Variable(1): c}), 10, 16, traced_peak, 4),
    "substitutions.SubstitutionTransformer, shared levels, the bound variable a key":
        (shared_levels(S.SubstitutionTransformer, {Variable(0): c, Variable(1): c}), 10, 16, traced_peak, 4),
    "visitors.SubstitutionTransformer, shared levels":
        (shared_levels(V.SubstitutionTransformer, {Variable(1): c}), 10, 16, traced_peak, 4),
    "visitors.SubstitutionTransformer, shared levels, the bound variable a key":
        (shared_levels(V.SubstitutionTransformer, {Variable(0): c, Variable(1): c}), 10, 16, traced_peak, 4),
    "unify_terms, failed occur check": (occur_check, 10, 16, traced_peak, 4),
}


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, small, large, measure, allowed = CASES[case]
    calls = make(small), make(large)
    # the machine is shared: a ratio spoilt by other work is measured again
    ratios = []
    for _ in range(3):
        at_small, at_large = measure(calls[0]), measure(calls[1])
        ratios.append(at_large / max(at_small, 1e-9))
        if ratios[-1] < allowed:
            return
    pytest.fail(f"the cost grew {min(ratios):.1f} times from {small} to {large}")
