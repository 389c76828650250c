"""Visitors: the module's depth, size, free-variable and printing visitors
against a plain-Python rendering of the same visitors (plain_visitors.py).

Run:  python bench/bench_visitors.py [--nodes N] [--seed S]

One random formula of about N nodes (atoms over variables, constants and
function terms under connectives and quantifiers, about 30 levels deep).
Each figure is the best of three repetitions, in seconds; the ratio is
plain-Python time over module time (higher is better for the module).
"""
import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

import plain_visitors as plain  # noqa: E402
from bench_ast import best  # noqa: E402
from morvane.core import visitors  # noqa: E402
from morvane.core.ast import (  # noqa: E402
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable,
)
from morvane.core.parser import to_string  # noqa: E402


def build(n, rng):
    """A formula of about n nodes; returns (formula, node count)."""
    variables = [Variable(i) for i in range(20)]
    constants = [Constant(name) for name in "abcde"]

    def term(budget):
        if budget <= 1:
            return rng.choice(variables + constants), 1
        arity = rng.choice([1, 2])
        args, used = [], 1
        for _ in range(arity):
            t, k = term((budget - 1) // arity)
            args.append(t)
            used += k
        return FunctionApp(rng.choice("fgh"), arity, tuple(args)), used

    def formula(budget):
        if budget <= 6:
            arity = rng.choice([0, 1, 2, 3])
            args, used = [], 1
            for _ in range(arity):
                t, k = term(max(1, (budget - 1) // max(arity, 1)))
                args.append(t)
                used += k
            if arity == 2 and rng.random() < 0.2:
                return Equality(args[0], args[1]), used
            return PredicateApp(rng.choice("PQR"), arity, tuple(args)), used
        r = rng.random()
        if r < 0.15:
            body, k = formula(budget - 1)
            return Not(body), k + 1
        if r < 0.3:
            body, k = formula(budget - 2)
            return rng.choice([Forall, Exists])(rng.choice(variables), body), k + 2
        left, kl = formula((budget - 1) // 2)
        right, kr = formula((budget - 1) // 2)
        return rng.choice([And, Or, Implies, Iff])(left, right), kl + kr + 1

    return formula(n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    budget, count = args.nodes, 0
    while count < args.nodes:  # the budget is spent only roughly
        phi, count = build(budget, random.Random(args.seed))
        budget += max(1, (args.nodes - count) * 5 // 4)

    cases = [
        ("depth", lambda m: m.DepthVisitor().visit(phi)),
        ("size", lambda m: m.SizeVisitor().visit(phi)),
        ("free variables", lambda m: m.FreeVariableCollector().visit(phi)),
        ("print infix", lambda m: m.ExportVisitor("infix").visit(phi)),
        ("print prefix", lambda m: m.ExportVisitor("prefix").visit(phi)),
        ("print latex", lambda m: m.ExportVisitor("latex").visit(phi)),
    ]
    print(f"formula: {count:,} nodes, depth {visitors.DepthVisitor().visit(phi)}")
    print(f"{'operation':<20}{'module s':>10}{'plain s':>10}{'ratio':>8}")
    for label, run in cases:
        assert run(visitors) == run(plain), label
        a, b = best(lambda: run(visitors)), best(lambda: run(plain))
        print(f"{label:<20}{a:>10.4f}{b:>10.4f}{b / a:>8.1f}")
    a = best(lambda: to_string(phi))
    print(f"{'to_string infix':<20}{a:>10.4f}")


if __name__ == "__main__":
    main()
