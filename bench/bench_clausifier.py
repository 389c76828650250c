"""Clausal normal form: `to_cnf` of the module against the plain-Python
rendering of the same pipeline (tests/support/clausifier_reference.py).

Run:  python bench/bench_clausifier.py [--quick]

Two families of large formulas:
- alternation n: forall x1 exists y1 ... forall xn exists yn, over a
  disjunction of atoms R(xi, yi) (deep quantifier alternation: every
  existential becomes a Skolem function of all universals above it);
- wide k x w: the disjunction of k conjunctions of w atoms each, whose
  clausal form has w**k clauses of k literals (wide distribution), and the
  same under a universal and an existential quantifier.
Both implementations get the same formula with their Skolem counters reset;
their clauses are checked to be the same.  Module times are the best of
three runs, rendering times of one run (in seconds); the ratio is rendering
time over module time.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import clausifier_reference as plain  # noqa: E402
from bench_ast import best  # noqa: E402
from morvane.core.ast import And, Exists, Forall, Or, PredicateApp, Variable  # noqa: E402
from morvane.prover import clausifier  # noqa: E402


def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def alternation(n):
    xs = [Variable(2 * i) for i in range(n)]
    ys = [Variable(2 * i + 1) for i in range(n)]
    body = atom("R", xs[0], ys[0])
    for i in range(1, n):
        body = Or(body, atom("R", xs[i], ys[i]))
    for i in reversed(range(n)):
        body = Forall(xs[i], Exists(ys[i], body))
    return body


def wide(k, w, quantified=False):
    x, y = Variable(0), Variable(1)

    def conj(i):
        args = (x, y) if quantified else ()
        f = atom(f"a{i}_0", *args)
        for j in range(1, w):
            f = And(f, atom(f"a{i}_{j}", *args))
        return f

    f = conj(0)
    for i in range(1, k):
        f = Or(f, conj(i))
    return Forall(x, Exists(y, f)) if quantified else f


def plain_clauses(clauses):
    return [frozenset((lit.atom, lit.positive) for lit in c.literals) for c in clauses]


def measure(name, formula):
    def native():
        clausifier.reset_skolem_counters()
        return clausifier.to_cnf(formula)

    def reference():
        plain.reset_skolem_counters()
        return plain.to_cnf(formula)

    got = native()
    t_native = best(native)
    t = time.perf_counter()
    want = reference()
    t_plain = time.perf_counter() - t
    if plain_clauses(got) != plain_clauses(want):
        raise SystemExit(f"{name}: the module's clauses differ from the rendering's")
    literals = sum(len(c.literals) for c in got)
    print(f"{name:<24} {len(got):>8} {literals:>9} {t_native:>10.4f} {t_plain:>10.3f} {t_plain / t_native:>8.1f}",
          flush=True)
    return t_plain / t_native


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller formulas only")
    args = parser.parse_args()
    cases = [("alternation 50", alternation(50)), ("alternation 100", alternation(100)),
             ("alternation 200", alternation(200)),
             ("wide 4 x 10", wide(4, 10)), ("wide 6 x 5", wide(6, 5)),
             ("wide 5 x 6, quantified", wide(5, 6, quantified=True))]
    if args.quick:
        cases = [("alternation 50", alternation(50)), ("wide 4 x 5", wide(4, 5))]
    print(f"{'formula':<24} {'clauses':>8} {'literals':>9} {'module s':>10} {'plain s':>10} {'ratio':>8}")
    ratios = [measure(name, f) for name, f in cases]
    print(f"smallest ratio {min(ratios):.1f}")


if __name__ == "__main__":
    main()
