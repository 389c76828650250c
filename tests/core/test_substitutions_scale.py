"""How the cost of substitution and unification grows with the input: each
case runs at two sizes in one run and compares them as a ratio, the time
(best of several runs) or the memory the interpreter's allocator traced."""
import time
import tracemalloc

import pytest

from morvane.core import substitutions as S
from morvane.core import visitors as V
from morvane.core.ast import And, Constant, Forall, FunctionApp, PredicateApp, Variable
from morvane.core.exceptions import UnificationError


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
    """{x_i: x_(i+1)} after {x_i: f(x_(i+1))}."""
    x = [Variable(i) for i in range(n + 1)]
    s1 = {x[i]: x[i + 1] for i in range(n)}
    s2 = {x[i]: FunctionApp("f", 1, (x[i + 1],)) for i in range(n)}
    return lambda: S.compose_substitutions(s1, s2)


def under_quantifiers(n):
    """{x_(n+i): x_i} into forall x0 ... forall x(n-1). P(x0, x(2n-1)): one binding captures."""
    x = [Variable(i) for i in range(2 * n)]
    f = PredicateApp("P", 2, (x[0], x[2 * n - 1]))
    for i in reversed(range(n)):
        f = Forall(x[i], f)
    s = {x[n + i]: x[i] for i in range(n)}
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
    """f(x1, ..., xn, x0) against f(h(x0,x0), ..., h(x(n-1),x(n-1)), k(xn)): the
    term the occur check fails on prints as a text that doubles a level."""
    x = [Variable(i) for i in range(n + 1)]
    left = FunctionApp("f", n + 1, tuple(x[1:]) + (x[0],))
    right = FunctionApp("f", n + 1, tuple(FunctionApp("h", 2, (x[i], x[i])) for i in range(n))
                        + (FunctionApp("k", 1, (x[n],)),))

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
    at_small, at_large = measure(make(small)), measure(make(large))
    assert at_large / max(at_small, 1e-9) < allowed, (at_small, at_large)
