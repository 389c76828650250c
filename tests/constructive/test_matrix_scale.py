"""The matrix method's provers grow with their input no faster than the
paths they work on: each case runs at n and at 4n in one process, and the
ratio of the two processor times (the least of five runs each) must stay
well under the next power of 4."""
import pytest

from morvane.core.ast import And
from morvane.constructive.resolution import prove_prefixed_resolution
from morvane.constructive.tessar import prove_tessar

from chains import atoms, right
from deep import STACK_SCALE
from growth import growth, least_cpu_time


def conjunction(n):
    """p0 & (p1 & (... & pn)), and its atoms."""
    ps = atoms(n + 1)
    return right(And, ps), ps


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
    # (the goal is as deep as it is long: the sanitizer's larger frames stop
    # the recursive steps ten times sooner)
    "prove_tessar, goal p0 & ... & pn alone": (prove_alone, 5000 // STACK_SCALE, 8),
    # n paths of n + 2 leaves, one connection on each: quadratic (16)
    "prove_tessar, p0 & ... & pn from p0, ..., pn": (prove_from_atoms, 400, 30),
    # n clauses of n + 1 literals, the first without a candidate: quadratic (16)
    "prove_prefixed_resolution, p0 & ... & pn from p1, ..., pn": (refute_without_p0, 300, 30),
}


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, n, most = CASES[case]
    ratio = growth(least_cpu_time, make(n), make(4 * n), most)
    assert ratio < most, ratio
