"""Deep formulas on threads whose stacks are small: the recursive walks stop
with RecursionError before the end of the thread's own stack, whatever its
size, and still work on formulas that fit."""
from child import run_child

CHECK = """
import sys
sys.setrecursionlimit(10**6)
from morvane.core import ast
from morvane.core.parser import to_string
from morvane.core.visitors import ExportVisitor
from small_stack import SIZES, chain, on_thread

class Relaying(ExportVisitor):
    # Each level goes through the interpreter and back into the printer.
    def visit_not(self, node):
        return super().visit_not(node)

ops = [repr, ast.canonicalize_bound_variables, to_string, Relaying().visit]
deep = chain(10**5)
for size in SIZES:
    outcomes = on_thread(size, [(op, deep) for op in ops])
    assert all(o == ("raised", RecursionError) or o[0] == "ok" for o in outcomes), (size, outcomes)
    assert outcomes[0] == outcomes[1] == ("raised", RecursionError), (size, outcomes)
    # Stopping at every depth the guards can stop at.
    shallow = [chain(d) for d in range(400)]
    for op in ops:
        for d, o in enumerate(on_thread(size, [(op, f) for f in shallow])):
            assert o[0] == "ok" or o == ("raised", RecursionError), (size, op, d, o)
            if o[0] == "ok" and size >= 64 * 1024:
                assert o[1] == op(shallow[d])
# What fits is done in full.
small = chain(25)
assert on_thread(256 * 1024, [(op, small) for op in ops]) == [("ok", op(small)) for op in ops]
print("ok")
"""


def test_deep_formulas_on_small_stacks_raise_recursion_error():
    assert run_child(CHECK).strip() == "ok"


DROP = """
from morvane.core.ast import Not, PredicateApp
from morvane.core.sorts import Nat, ParameterizedSort
from small_stack import SIZES, chain, on_thread

def build_and_drop(depth):
    node = PredicateApp("p", 0, ())
    for _ in range(depth):
        node = Not(node)
    sort = Nat
    for _ in range(depth):
        sort = ParameterizedSort("L", (sort,))
    mixed = chain(depth)
    del node, sort, mixed  # each freed link by link on this thread
    return "freed"

for size in SIZES:
    assert on_thread(size, [(build_and_drop, 10**5)]) == [("ok", "freed")], size
print("ok")
"""


def test_deep_trees_are_freed_on_small_stacks():
    assert run_child(DROP).strip() == "ok"
