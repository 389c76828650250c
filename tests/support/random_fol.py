"""Random small first-order problems without equality, for cross-checks.

Each problem is a closed goal and a few closed premises over a small
signature: predicates p/0, q/1, r/2, s/1, constants a and b, functions f/1
and g/2.  The generator is a plain function of its random source, so a seed
names a problem.
"""

from __future__ import annotations

import random

from morvane.core.ast import And, Constant, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable

from morvane.constructive.common import FALSUM, VERUM

PREDICATES = (("p", 0), ("q", 1), ("r", 2), ("s", 1))


def _term(rng: random.Random, bound: list, depth: int):
    choices = ["const"] + (["var"] * 3 if bound else [])
    if depth > 0:
        choices += ["f", "g"]
    kind = rng.choice(choices)
    if kind == "var":
        return rng.choice(bound)
    if kind == "const":
        return Constant(rng.choice("ab"))
    if kind == "f":
        return FunctionApp("f", 1, (_term(rng, bound, depth - 1),))
    return FunctionApp("g", 2, (_term(rng, bound, depth - 1), _term(rng, bound, depth - 1)))


def _atom(rng: random.Random, bound: list):
    if rng.random() < 0.04:
        return rng.choice((FALSUM, VERUM))
    name, arity = rng.choice(PREDICATES)
    return PredicateApp(name, arity, tuple(_term(rng, bound, 1) for _ in range(arity)))


def random_formula(rng: random.Random, depth: int = 3, bound: list | None = None):
    bound = list(bound or [])
    if depth <= 0 or rng.random() < 0.25:
        return _atom(rng, bound)
    kind = rng.choice(["not", "and", "or", "imp", "iff", "all", "all", "ex", "ex"])
    if kind == "not":
        return Not(random_formula(rng, depth - 1, bound))
    if kind in ("all", "ex"):
        v = Variable(rng.randrange(3))
        body = random_formula(rng, depth - 1, bound + [v])
        return (Forall if kind == "all" else Exists)(v, body)
    cls = {"and": And, "or": Or, "imp": Implies, "iff": Iff}[kind]
    return cls(random_formula(rng, depth - 1, bound), random_formula(rng, depth - 1, bound))


def random_problem(seed: int):
    """(target, premises) named by `seed`."""
    rng = random.Random(seed)
    premises = [random_formula(rng, rng.randint(1, 4)) for _ in range(rng.randint(0, 3))]
    return random_formula(rng, rng.randint(1, 4)), premises
