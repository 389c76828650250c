"""The matrix method's provers grow with their input no faster than the
paths they work on: each case runs at n and at 4n in one process, and the
ratio of the two processor times (the least of three runs each) must stay
well under the next power of 4."""
import time

import pytest

from morvane.core.ast import And
from morvane.constructive.resolution import prove_prefixed_resolution
from morvane.constructive.tessar import prove_tessar

from propositional import atom


def conjunction(n):
    """p0 & (p1 & (... & pn)), and its atoms."""
    ps = [atom(f"p{i}") for i in range(n + 1)]
    goal = ps[-1]
    for p in reversed(ps[:-1]):
        goal = And(p, goal)
    return goal, ps


def prove_alone(n):
    goal, _ = conjunction(n)
    return lambda: prove_tessar(goal, max_multiplicity=1)


def prove_from_atoms(n):
    goal, ps = conjunction(n)
    return lambda: prove_tessar(goal, ps, max_multiplicity=1)


def refute_without_p0(n):
    goal, ps = conjunction(n)
    return lambda: prove_prefixed_resolution(goal, ps[1:], max_multiplicity=1)


# case: (the call at size n, n, the largest ratio allowed for 4n against n)
CASES = {
    # n paths of one leaf: linear (a ratio of 4)
    "prove_tessar, goal p0 & ... & pn alone": (prove_alone, 5000, 8),
    # n paths of n + 2 leaves, one connection on each: quadratic (16)
    "prove_tessar, p0 & ... & pn from p0, ..., pn": (prove_from_atoms, 400, 30),
    # n clauses of n + 1 literals, the first without a candidate: quadratic (16)
    "prove_prefixed_resolution, p0 & ... & pn from p1, ..., pn": (refute_without_p0, 300, 30),
}


def cpu_seconds(call):
    best = float("inf")
    for _ in range(3):
        start = time.process_time()
        call()
        best = min(best, time.process_time() - start)
    return best


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, n, most = CASES[case]
    small, large = cpu_seconds(make(n)), cpu_seconds(make(4 * n))
    assert large / max(small, 1e-4) < most, (small, large)
