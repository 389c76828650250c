"""Formula model: native node classes against a plain-Python rendering.

Run:  python bench/bench_ast.py [--nodes N]

Each figure is the best of a few repetitions, in seconds, with the cyclic
collector off unless the row says otherwise; the ratio is
plain-Python time over native time (higher is better for the native classes).
"""
import argparse
import gc
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

import plain_ast  # noqa: E402
from morvane.core import ast as native  # noqa: E402


def build(m, n):
    """About n nodes: atoms over variables and constants under connectives."""
    out = []
    V, C, P, A, O, I, N = m.Variable, m.Constant, m.PredicateApp, m.And, m.Or, m.Implies, m.Not
    a = C("a")
    count = 0
    i = 0
    while count < n:
        x, y = V(i % 50), V((i + 1) % 50)
        p = P("P", 2, (x, a))
        q = P("Q", 1, (y,))
        f = I(A(p, q), O(N(q), p))
        out.append(f)
        count += 9  # 2 variables, constant shared, 2 atoms, 4 connectives + one Not
        i += 1
    return out


def best(fn, repeat=3, collector=False):
    """Best time of `repeat` runs; the cyclic collector is off during a run
    unless `collector` is true."""
    times = []
    for _ in range(repeat):
        gc.collect()
        if not collector:
            gc.disable()
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
        gc.enable()
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    args = ap.parse_args()
    n = args.nodes

    rows = []
    results = {}
    for name, mod in (("native", native), ("plain", plain_ast)):
        t_build = best(lambda: build(mod, n))
        # What the cyclic collector costs: building with it running, and one
        # full collection while the formulas are alive.
        t_build_gc = best(lambda: build(mod, n), collector=True)
        forms = build(mod, n)
        t_collect = best(gc.collect, collector=True)
        t_set = best(lambda: set(forms))
        twins = build(mod, n)

        def compare():
            eq = 0
            for a, b in zip(forms, twins):
                eq += a == b
            assert eq == len(forms)

        t_eq = best(compare)
        atoms = [f.left.left for f in forms]
        fv = mod.free_variables if mod is plain_ast else native.free_variables
        t_fv = best(lambda: [fv(a) for a in atoms])
        results[name] = (t_build, t_build_gc, t_collect, t_set, t_eq, t_fv)

    labels = [f"build ~{n:,} nodes", "  the same, collector running", "gc.collect() with them alive",
              f"set of {len(build(native, n)):,} formulas", "== on equal non-identical trees",
              "free_variables of atoms"]
    print(f"{'operation':<34}{'native s':>10}{'plain s':>10}{'ratio':>8}")
    for i, label in enumerate(labels):
        a, b = results["native"][i], results["plain"][i]
        print(f"{label:<34}{a:>10.3f}{b:>10.3f}{b / a:>8.1f}")


if __name__ == "__main__":
    main()
