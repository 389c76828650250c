"""The constructive helpers and the sequent prover on threads whose stacks
are small: RecursionError for what does not fit, never a crash."""
from child import run_child

CHECK = """
import sys
sys.setrecursionlimit(10**6)
from morvane.constructive.common import normalize_formula
from morvane.constructive.tornel import prove_tornel
from small_stack import SIZES, chain, on_thread

ops = [normalize_formula, prove_tornel]
deep = chain(10**5, quantifiers=False)
for size in SIZES:
    assert on_thread(size, [(op, deep) for op in ops]) == [("raised", RecursionError)] * 2, size
    for op in ops:
        for d, o in enumerate(on_thread(size, [(op, chain(d, quantifiers=False)) for d in range(300)])):
            assert o[0] == "ok" or o == ("raised", RecursionError), (size, op, d, o)
small = chain(20, quantifiers=False)
(n_ok, n), (t_ok, tree) = on_thread(256 * 1024, [(normalize_formula, small), (prove_tornel, small)])
assert n_ok == t_ok == "ok" and n == normalize_formula(small)
assert (tree is None) == (prove_tornel(small) is None)
print("ok")
"""


def test_deep_formulas_on_small_stacks_raise_recursion_error():
    assert run_child(CHECK).strip() == "ok"
