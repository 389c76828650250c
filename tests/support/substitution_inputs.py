"""Inputs of substitution and unification whose size is set by a number,
for the tests of growth and the benchmarks."""
from morvane.core.ast import And, Forall, FunctionApp, PredicateApp, Variable


def composition(n):
    """s1 = {x_i: x_(i+1)} and s2 = {x_i: f(x_(i+1))}, for compose_substitutions(s1, s2)."""
    x = [Variable(i) for i in range(n + 1)]
    s1 = {x[i]: x[i + 1] for i in range(n)}
    s2 = {x[i]: FunctionApp("f", 1, (x[i + 1],)) for i in range(n)}
    return s1, s2


def bindings_under_quantifiers(n):
    """forall x0 ... forall x(n-1). P(x0, x(2n-1)) and {x_(n+i): x_i}: one
    binding is captured, by the innermost quantifier."""
    x = [Variable(i) for i in range(2 * n)]
    f = PredicateApp("P", 2, (x[0], x[2 * n - 1]))
    for i in reversed(range(n)):
        f = Forall(x[i], f)
    return f, {x[n + i]: x[i] for i in range(n)}


def renaming_at_every_quantifier(n):
    """forall x0 ... forall x(n-1). P(y) and {y: f(x0, ..., x(n-1))}, y being
    x_n: every quantifier captures the replacement and renames its variable."""
    x = [Variable(i) for i in range(n + 1)]
    f = PredicateApp("P", 1, (x[n],))
    for i in reversed(range(n)):
        f = Forall(x[i], f)
    return f, {x[n]: FunctionApp("f", n, tuple(x[:n]))}


def failed_occur_check(n):
    """f(x1, ..., xn, x0) and f(h(x0,x0), h(x1,x1), ..., h(x(n-1),x(n-1)), k(xn)):
    the occur check fails on k(h(h(...))), whose text doubles a level."""
    x = [Variable(i) for i in range(n + 1)]
    left = FunctionApp("f", n + 1, tuple(x[1:]) + (x[0],))
    right = FunctionApp("f", n + 1, tuple(FunctionApp("h", 2, (x[i], x[i])) for i in range(n))
                        + (FunctionApp("k", 1, (x[n],)),))
    return left, right


def large_formula(n):
    """The conjunction of n atoms P(x0, x_i), i from 1 to n, as a balanced
    tree: a large input with a variable everywhere."""
    x0 = Variable(0)
    level = [PredicateApp("P", 2, (x0, Variable(i))) for i in range(1, n + 1)]
    while len(level) > 1:
        level = [And(*level[i:i + 2]) if i + 1 < len(level) else level[i] for i in range(0, len(level), 2)]
    return level[0]


def large_term(n, leaf):
    """A balanced tree of f over n leaves leaf(0), ..., leaf(n-1)."""
    level = [leaf(i) for i in range(n)]
    while len(level) > 1:
        level = [FunctionApp("f", 2, tuple(level[i:i + 2])) if i + 1 < len(level) else level[i]
                 for i in range(0, len(level), 2)]
    return level[0]
