"""Random first-order formulas for the clausal tests and benchmark.

`random_formula(rng, ...)` builds a formula over a few predicate symbols
(arities 0 to 2), constants and unary or binary function symbols, with all
connectives and both quantifiers; quantified variables are drawn from a small
pool, so variables are rebound, shadowed and left free now and then.
"""
from __future__ import annotations

import random

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
)

PREDICATES = [("p", 0), ("q", 1), ("r", 2), ("s", 1)]
FUNCTIONS = [("f", 1), ("g", 2)]
CONSTANTS = ["a", "b"]


def random_term(rng: random.Random, variables, depth: int):
    roll = rng.random()
    if depth <= 0 or roll < 0.55:
        if variables and rng.random() < 0.75:
            return rng.choice(variables)
        return Constant(rng.choice(CONSTANTS))
    name, arity = rng.choice(FUNCTIONS)
    return FunctionApp(func=name, arity=arity, args=tuple(random_term(rng, variables, depth - 1) for _ in range(arity)))


def random_atom(rng: random.Random, variables, equality: bool, predicates=PREDICATES):
    if equality and rng.random() < 0.15:
        return Equality(left=random_term(rng, variables, 1), right=random_term(rng, variables, 1))
    name, arity = rng.choice(predicates)
    return PredicateApp(pred=name, arity=arity, args=tuple(random_term(rng, variables, 1) for _ in range(arity)))


def random_formula(rng: random.Random, size: int = 8, pool: int = 3, equality: bool = False, free: bool = False,
                   predicates=PREDICATES):
    """A formula of about `size` connectives and quantifiers over
    `predicates` ((name, arity) pairs).  Variables come from a pool of `pool`
    ids; with `free` false, atoms use only variables bound above them (a
    closed formula)."""
    pool_vars = [Variable(i) for i in range(pool)]

    def build(budget, bound):
        choices = pool_vars if free else bound
        if budget <= 0:
            return random_atom(rng, choices, equality, predicates)
        kind = rng.randrange(9)
        if kind == 0:
            return Not(build(budget - 1, bound))
        if kind in (1, 2, 3, 4, 5):
            cls = (And, Or, Implies, Iff, Or)[kind - 1]
            left = rng.randrange(budget)
            return cls(left=build(left, bound), right=build(budget - 1 - left, bound))
        var = rng.choice(pool_vars)
        cls = rng.choice((Forall, Exists))
        return cls(variable=var, body=build(budget - 1, bound + [var]))

    return build(size, [])


def random_theory(rng: random.Random, conjuncts: int = 5, size: int = 4, predicates=(("p", 0), ("q", 1))):
    """The conjunction of a few small closed formulas over few predicates:
    satisfiable and unsatisfiable about equally often."""
    f = random_formula(rng, size=size, predicates=predicates)
    for _ in range(conjuncts - 1):
        f = And(left=f, right=random_formula(rng, size=size, predicates=predicates))
    return f
