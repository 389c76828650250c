"""Random small first-order problems without equality, for cross-checks.

Each problem is a closed goal and a few closed premises over a small
signature: predicates p/0, q/1, r/2, s/1, constants a and b, functions f/1
and g/2.  The generator is a plain function of its random source, so a seed
names a problem.

`random_problem` draws every connective alike.  `equivalence_problem` leans
on what makes clausal forms hard: equivalences (a subformula under one
occurs with both signs), negated quantifiers, deep nesting, and goals that
state the equivalence of a formula with a rewritten copy of itself (negation
pushed in or pulled out, quantifiers moved, sides swapped), of which some
are spoiled by one small change so that not every goal is a theorem.
"""

from __future__ import annotations

import random

from morvane.core.ast import (And, Constant, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
                              free_variables)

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


_PLAIN = ("not", "and", "or", "imp", "iff", "all", "all", "ex", "ex")
# Equivalences, negations (mostly of quantifiers) and quantifiers first.
_EQUIVALENCE = ("iff", "iff", "iff", "not", "not", "notall", "notex", "notall", "notex", "all", "all", "ex", "ex",
                "and", "or", "imp")


def random_formula(rng: random.Random, depth: int = 3, bound: list | None = None, kinds=_PLAIN, leaf=0.25):
    bound = list(bound or [])
    if depth <= 0 or rng.random() < leaf:
        return _atom(rng, bound)
    kind = rng.choice(kinds)
    sub = lambda extra=(): random_formula(rng, depth - 1, bound + list(extra), kinds, leaf)
    if kind == "not":
        return Not(sub())
    if kind in ("all", "ex", "notall", "notex"):
        v = Variable(rng.randrange(3))
        q = Forall(v, sub([v])) if kind in ("all", "notall") else Exists(v, sub([v]))
        return Not(q) if kind.startswith("not") else q
    cls = {"and": And, "or": Or, "imp": Implies, "iff": Iff}[kind]
    return cls(sub(), sub())


def random_problem(seed: int):
    """(target, premises) named by `seed`."""
    rng = random.Random(seed)
    premises = [random_formula(rng, rng.randint(1, 4)) for _ in range(rng.randint(0, 3))]
    return random_formula(rng, rng.randint(1, 4)), premises


# ---------------------------------------------------------------------------
# Equivalences, negated quantifiers and nesting


def _rewrite_here(rng: random.Random, f):
    """An equivalent of `f` by one rewrite at its root (at worst a double
    negation)."""
    options = []
    if isinstance(f, Not):
        g = f.operand
        if isinstance(g, Forall):
            options.append(lambda: Exists(g.variable, Not(g.body)))
        if isinstance(g, Exists):
            options.append(lambda: Forall(g.variable, Not(g.body)))
        if isinstance(g, And):
            options.append(lambda: Or(Not(g.left), Not(g.right)))
        if isinstance(g, Or):
            options.append(lambda: And(Not(g.left), Not(g.right)))
        if isinstance(g, Not):
            options.append(lambda: g.operand)
        if isinstance(g, Iff):
            options.append(lambda: Iff(Not(g.left), g.right))
            options.append(lambda: Iff(g.left, Not(g.right)))
        if isinstance(g, Implies):
            options.append(lambda: And(g.left, Not(g.right)))
    if isinstance(f, Forall) and isinstance(f.body, Not):
        options.append(lambda: Not(Exists(f.variable, f.body.operand)))
    if isinstance(f, Exists) and isinstance(f.body, Not):
        options.append(lambda: Not(Forall(f.variable, f.body.operand)))
    if isinstance(f, Forall) and isinstance(f.body, And):
        options.append(lambda: And(Forall(f.variable, f.body.left), Forall(f.variable, f.body.right)))
    if isinstance(f, Exists) and isinstance(f.body, Or):
        options.append(lambda: Or(Exists(f.variable, f.body.left), Exists(f.variable, f.body.right)))
    if isinstance(f, (Forall, Exists)) and isinstance(f.body, (And, Or)):
        # Miniscoping: a side without the variable leaves the scope.
        body = f.body
        for keep, out, left in ((body.left, body.right, True), (body.right, body.left, False)):
            if f.variable not in free_variables(out):
                inner = type(f)(f.variable, keep)
                options.append(lambda inner=inner, out=out, left=left:
                               type(body)(inner, out) if left else type(body)(out, inner))
    if isinstance(f, (Forall, Exists)) and f.variable not in free_variables(f.body):
        options.append(lambda: f.body)
    if isinstance(f, Iff):
        options.append(lambda: Iff(f.right, f.left))
        options.append(lambda: Iff(Not(f.left), Not(f.right)))
        options.append(lambda: And(Implies(f.left, f.right), Implies(f.right, f.left)))
        options.append(lambda: Or(And(f.left, f.right), And(Not(f.left), Not(f.right))))
        options.append(lambda: Not(Iff(f.left, Not(f.right))))
    if isinstance(f, Implies):
        options.append(lambda: Or(Not(f.left), f.right))
        options.append(lambda: Implies(Not(f.right), Not(f.left)))
    if isinstance(f, (And, Or)):
        options.append(lambda: type(f)(f.right, f.left))
        dual = Or if isinstance(f, And) else And
        options.append(lambda: Not(dual(Not(f.left), Not(f.right))))
    options.append(lambda: Not(Not(f)))
    return rng.choice(options)()


def _children(f):
    if isinstance(f, Not):
        return [f.operand]
    if isinstance(f, (And, Or, Implies, Iff)):
        return [f.left, f.right]
    if isinstance(f, (Forall, Exists)):
        return [f.body]
    return []


def _rebuild(f, kids):
    if isinstance(f, Not):
        return Not(kids[0])
    if isinstance(f, (And, Or, Implies, Iff)):
        return type(f)(kids[0], kids[1])
    return type(f)(f.variable, kids[0])


def rewritten(rng: random.Random, f, rate: float = 0.35):
    """An equivalent of `f`: random rewrites at random places."""
    kids = _children(f)
    if kids:
        f = _rebuild(f, [rewritten(rng, k, rate) for k in kids])
    if rng.random() < rate:
        f = _rewrite_here(rng, f)
    return f


def spoiled(rng: random.Random, f, bound: list | None = None):
    """`f` with one small change at a random place: an atom replaced, a
    negation dropped or added, a quantifier turned, a connective swapped."""
    bound = list(bound or [])
    kids = _children(f)
    if kids and rng.random() < 0.7:
        i = rng.randrange(len(kids))
        extra = [f.variable] if isinstance(f, (Forall, Exists)) else []
        kids = list(kids)
        kids[i] = spoiled(rng, kids[i], bound + extra)
        return _rebuild(f, kids)
    if isinstance(f, Not) and rng.random() < 0.5:
        return f.operand
    if isinstance(f, (Forall, Exists)) and rng.random() < 0.5:
        return (Exists if isinstance(f, Forall) else Forall)(f.variable, f.body)
    if isinstance(f, (And, Or, Implies, Iff)) and rng.random() < 0.5:
        other = rng.choice([c for c in (And, Or, Implies, Iff) if not isinstance(f, c)])
        return other(f.left, f.right)
    if not kids and rng.random() < 0.5:
        return _atom(rng, bound)
    return Not(f)


def equivalence_formula(rng: random.Random, depth: int):
    return random_formula(rng, depth, kinds=_EQUIVALENCE, leaf=0.15)


def equivalence_problem(seed: int):
    """(target, premises) named by `seed`, rich in equivalences, negated
    quantifiers and nesting."""
    rng = random.Random(seed)
    premises = [equivalence_formula(rng, rng.randint(1, 4)) for _ in range(rng.choice((0, 0, 1, 1, 2, 3)))]
    shape = rng.random()
    if shape < 0.3:
        # A formula against a rewritten copy, spoiled now and then.
        f = equivalence_formula(rng, rng.randint(2, 7))
        g = rewritten(rng, f)
        if rng.random() < 0.3:
            g = spoiled(rng, g)
        goal = Iff(f, g) if rng.random() < 0.8 else Iff(g, f)
    elif shape < 0.45:
        # The goal follows from a premise that is a rewritten copy of it,
        # unless the copy is spoiled.
        goal = equivalence_formula(rng, rng.randint(2, 6))
        copy = rewritten(rng, goal)
        if rng.random() < 0.3:
            copy = spoiled(rng, copy)
        premises.insert(rng.randint(0, len(premises)), copy)
    elif shape < 0.6:
        # Equivalence nested inside other connectives and quantifiers.
        f = equivalence_formula(rng, rng.randint(1, 4))
        g = rewritten(rng, f)
        if rng.random() < 0.3:
            g = spoiled(rng, g)
        goal = Iff(f, g)
        for _ in range(rng.randint(1, 3)):
            other = equivalence_formula(rng, rng.randint(0, 2))
            wrap = rng.choice(("all", "ex", "notnot", "or", "imp", "iff"))
            v = Variable(rng.randrange(3))
            goal = {"all": lambda: Forall(v, goal), "ex": lambda: Exists(v, goal),
                    "notnot": lambda: Not(Not(goal)), "or": lambda: Or(goal, other),
                    "imp": lambda: Implies(other, goal), "iff": lambda: Iff(goal, Iff(other, other))}[wrap]()
    else:
        goal = equivalence_formula(rng, rng.randint(2, 6))
    return goal, premises
