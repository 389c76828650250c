"""The constructive helpers on threads whose stacks are small: RecursionError
for what does not fit, never a crash.  (The provers' own cases stand in the
table over all provers, tests/test_provers_robustness.py.)"""
from child import run_child

CHECK = """
import sys
sys.setrecursionlimit(10**6)
from morvane.constructive.common import normalize_formula
from small_stack import SIZES, chain, on_thread

deep = chain(10**5, quantifiers=False)
for size in SIZES:
    assert on_thread(size, [(normalize_formula, deep)]) == [("raised", RecursionError)], size
    for d, o in enumerate(on_thread(size, [(normalize_formula, chain(d, quantifiers=False)) for d in range(300)])):
        assert o[0] == "ok" or o == ("raised", RecursionError), (size, d, o)
small = chain(20, quantifiers=False)
[(n_ok, n)] = on_thread(256 * 1024, [(normalize_formula, small)])
assert n_ok == "ok" and n == normalize_formula(small)
print("ok")
"""


def test_deep_formulas_on_small_stacks_raise_recursion_error():
    assert run_child(CHECK).strip() == "ok"
