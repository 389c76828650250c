"""The sequent prover grows with its input no faster than the proof it
finds: each case runs at n and at 4n in one process, and the ratio of the
two processor times (the least of five runs each) must stay well under the
next power of 4."""
import pytest

from morvane.core.ast import And, Implies
from morvane.constructive.tornel import TornelProver, prove_tornel

from chains import atoms, balanced, left, right
from deep import STACK_SCALE
from growth import growth, least_cpu_time

SHAPES = {"balanced": balanced, "right-nested": right, "left-nested": left}


def wide_conjunction(shape, n):
    """(p0 -> p0) & ... & (p(n-1) -> p(n-1)), joined in the given shape."""
    return SHAPES[shape](And, [Implies(p, p) for p in atoms(n)])


CALLS = {
    "prove_tornel": prove_tornel,
    "TornelProver.is_provable": lambda f: TornelProver().is_provable(f),
}


# A proof of about 4n sequents, each with at most one formula on a side, all
# by invertible rules: linear (a ratio of 4).  The SAT decision of the whole
# goal refutes n implications (p -> p) from one countermodel's root world.
# (The nested shapes are as deep as they are long: the sanitizer's larger
# frames stop the recursive search ten times sooner.)
@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("shape", SHAPES)
def test_growth_wide_conjunction(shape, call):
    n = 2000 // STACK_SCALE
    prove = CALLS[call]

    def make(n):
        goal = wide_conjunction(shape, n)
        return lambda: prove(goal)

    assert prove(wide_conjunction(shape, 4))
    ratio = growth(least_cpu_time, make(n), make(4 * n), 8)
    assert ratio < 8, ratio
