"""Substitution and unification: the module against its plain-Python
rendering (tests/support/substitutions_reference.py), in one run.

Run:  python bench/bench_substitutions.py [--nodes N] [--seed S]

Unification of two large terms (about N nodes each, as trees) that unify:
the second is an instance of the first, whose variables are bound to
small terms; once as trees of distinct subterm objects, once built from
shared subterms (a DAG whose tree is N nodes), and once with long chains
of variable-to-variable bindings.  Substitution into a random formula of
about N nodes (atoms over function terms under connectives and
quantifiers, some of which capture and rename), as a tree and with shared
subformulas.  Each figure is the best of three repetitions, in seconds;
the ratio is plain-Python time over module time (higher is better for
the module).
"""
import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import substitutions_reference as plain  # noqa: E402
from bench_ast import best  # noqa: E402
from morvane.core import substitutions  # noqa: E402
from morvane.core.ast import (  # noqa: E402
    And, Constant, Exists, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable, formula_size,
)


def tree_size(t, memo=None):
    """Nodes of a term counted as a tree (shared subterms once per place)."""
    memo = {} if memo is None else memo
    if id(t) in memo:
        return memo[id(t)]
    n = 1 + sum(tree_size(a, memo) for a in getattr(t, "args", ()))
    memo[id(t)] = n
    return n


def random_term(rng, budget, leaves):
    """A term of about `budget` nodes over `leaves`, every node its own object."""
    if budget <= 1:
        return rng.choice(leaves)
    arity = rng.choice([1, 2, 2, 3])
    share = (budget - 1) // arity
    return FunctionApp(rng.choice("fgh") + str(arity), arity,
                       tuple(random_term(rng, share, leaves) for _ in range(arity)))


def shared_term(rng, budget, leaves):
    """A term whose tree has about `budget` nodes, built from a pool of shared subterms."""
    pool = list(leaves)
    sizes = {id(t): 1 for t in pool}
    best_term = pool[0]
    while sizes[id(best_term)] < budget:
        arity = rng.choice([1, 2, 2, 3])
        args = tuple(rng.choice(pool[-40:]) for _ in range(arity))
        t = FunctionApp("s" + str(arity), arity, args)
        sizes[id(t)] = 1 + sum(sizes[id(a)] for a in args)
        pool.append(t)
        if sizes[id(t)] > sizes[id(best_term)]:
            best_term = t
    return best_term


def unification_cases(n, rng):
    xs = [Variable(i) for i in range(300)]
    ys = [Variable(1000 + i) for i in range(50)]
    consts = [Constant(c) for c in "abcde"]
    small = [random_term(rng, 5, ys + consts) for _ in range(300)]
    theta = dict(zip(xs, small))
    cases = []
    t = random_term(rng, n, xs + consts)
    cases.append(("unify, tree", t, substitutions.substitute_term(t, theta)))
    t = shared_term(rng, n, xs[:40] + consts)
    cases.append(("unify, shared", t, substitutions.substitute_term(t, theta)))
    # x0 .. xk against x1 .. xk+1 under one symbol: a chain of k bindings,
    # each rewriting the values bound before it
    k = 1000
    chain = [Variable(5000 + i) for i in range(k + 1)]
    left = FunctionApp("p", k, tuple(chain[:-1]))
    right = FunctionApp("p", k, tuple(chain[1:]))
    cases.append((f"unify, {k} bindings", left, right))
    return cases


def random_formula(rng, budget, variables, terms):
    if budget <= 6:
        args = tuple(rng.choice(terms) if rng.random() < 0.5 else rng.choice(variables) for _ in range(2))
        return PredicateApp(rng.choice("PQR"), 2, args)
    r = rng.random()
    if r < 0.1:
        return Not(random_formula(rng, budget - 1, variables, terms))
    if r < 0.25:
        q = rng.choice([Forall, Exists])
        return q(rng.choice(variables), random_formula(rng, budget - 2, variables, terms))
    half = (budget - 1) // 2
    c = rng.choice([And, Or, Implies])
    return c(random_formula(rng, half, variables, terms), random_formula(rng, half, variables, terms))


def substitution_cases(n, rng):
    variables = [Variable(i) for i in range(20)]
    terms = [random_term(rng, 6, variables + [Constant("a")]) for _ in range(200)]
    budget = n // 8
    phi = random_formula(rng, budget, variables, terms)
    while formula_size(phi) < n:  # the budget counts formula nodes only
        budget += budget // 2
        phi = random_formula(rng, budget, variables, terms)
    mapping = {variables[0]: FunctionApp("k", 1, (variables[1],)), variables[2]: Constant("c"),
               variables[3]: FunctionApp("m", 2, (variables[4], Constant("d")))}
    shared = [random_formula(rng, 40, variables, terms) for _ in range(30)]
    dag = shared[0]
    while formula_size(dag) < n:
        dag = rng.choice([And, Or])(dag, rng.choice(shared))
    return [("substitute, tree", phi, mapping), ("substitute, shared", dag, mapping)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    sys.setrecursionlimit(100_000)
    rng = random.Random(args.seed)

    print(f"{'case':<24}{'nodes':>10}{'module s':>10}{'plain s':>10}{'ratio':>8}")
    for label, t1, t2 in unification_cases(args.nodes, rng):
        expected = plain.unify_terms(t1, t2)
        assert substitutions.unify_terms(t1, t2) == expected, label
        a = best(lambda: substitutions.unify_terms(t1, t2))
        b = best(lambda: plain.unify_terms(t1, t2))
        print(f"{label:<24}{tree_size(t1) + tree_size(t2):>10,}{a:>10.4f}{b:>10.4f}{b / a:>8.1f}")
    for label, phi, mapping in substitution_cases(args.nodes, rng):
        assert substitutions.substitute_formula(phi, dict(mapping)) == plain.substitute_formula(phi, dict(mapping))
        a = best(lambda: substitutions.substitute_formula(phi, dict(mapping)))
        b = best(lambda: plain.substitute_formula(phi, dict(mapping)))
        print(f"{label:<24}{formula_size(phi):>10,}{a:>10.4f}{b:>10.4f}{b / a:>8.1f}")


if __name__ == "__main__":
    main()
