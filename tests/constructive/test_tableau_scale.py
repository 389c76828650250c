"""The tableau prover grows with its input no faster than the tableau and
the countermodel it hands back: each case runs at n and at 4n in one
process, and the ratio of the two processor times (the least of five runs
each) must stay well under the next power of 4."""
import pytest

from morvane.core.ast import Not, Or
from morvane.constructive.tableau import prove_tableau

from chains import atoms, balanced, right
from deep import STACK_SCALE
from growth import growth, least_cpu_time

UNBOUNDED = 10**9


def excluded_middles(shape):
    """(p0 | ~p0) | ... | (pn | ~pn), joined by `shape`: no theorem.  Its
    one branch never splits, and its countermodel is a star of n + 2 worlds."""
    def make(n):
        goal = shape(Or, [Or(p, Not(p)) for p in atoms(n + 1)])

        def call():
            r = prove_tableau(goal, max_depth=UNBOUNDED, max_worlds=UNBOUNDED)
            assert not r.is_valid and len(r.countermodel.worlds) == n + 2
        return call
    return make


# case: (the call at size n, n, the largest ratio allowed for 4n against n)
# (the tableau is a path of some 4n nodes: the sanitizer's larger frames
# take smaller sizes)
CASES = {
    # some 4n nodes, n + 2 worlds, 2n + 3 pairs: linear (a ratio of 4)
    "prove_tableau, (p0 | ~p0) | ... | (pn | ~pn) balanced": (excluded_middles(balanced), 1000 // STACK_SCALE, 8),
    "prove_tableau, (p0 | ~p0) | ... | (pn | ~pn) right-nested": (excluded_middles(right), 1000 // STACK_SCALE, 8),
}


@pytest.mark.parametrize("case", CASES)
def test_growth(case):
    make, n, most = CASES[case]
    ratio = growth(least_cpu_time, make(n), make(4 * n), most)
    assert ratio < most, ratio
