"""Deep trees for the robustness tests."""
import os

from morvane.core.ast import And, Forall, FunctionApp, Implies, Not

from formulas import P, f, x

DEPTH = 100_000

# Under the address sanitizer every C frame is several times larger, so the
# native stack guard stops recursive code at a depth this many times smaller.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
STACK_SCALE = 10 if SANITIZED else 1


def deep_formula(depth):
    atom = P(x(0), f(x(1)))
    node = atom
    for i in range(depth):
        kind = i % 4
        if kind == 0:
            node = Not(node)
        elif kind == 1:
            node = And(atom, node)
        elif kind == 2:
            node = Forall(x(2), node)
        else:
            node = Implies(node, atom)
    return node


def deep_term(depth):
    term = x(0)
    for _ in range(depth):
        term = FunctionApp("g", 1, (term,))
    return term
