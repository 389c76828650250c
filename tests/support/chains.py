"""Long chains of one connective over distinct atoms, nested to the right
or to the left, for the tests and benchmarks of how costs grow."""
from morvane.core.ast import PredicateApp


def atoms(n, name="p"):
    """p0, ..., p(n-1): propositional atoms."""
    return [PredicateApp(f"{name}{i}", 0, ()) for i in range(n)]


def right(op, fs):
    """op(f0, op(f1, ... op(f(n-2), f(n-1))))."""
    f = fs[-1]
    for g in reversed(fs[:-1]):
        f = op(g, f)
    return f


def left(op, fs):
    """op(op(... op(f0, f1) ...), f(n-1))."""
    f = fs[0]
    for g in fs[1:]:
        f = op(f, g)
    return f


def balanced(op, fs):
    """The same as a balanced tree, each level joined left to right."""
    while len(fs) > 1:
        fs = [op(fs[i], fs[i + 1]) if i + 1 < len(fs) else fs[i] for i in range(0, len(fs), 2)]
    return fs[0]
