"""Small builders for test formulas."""
from morvane.core.ast import Constant, FunctionApp, PredicateApp, Variable


def x(n, **kw):
    return Variable(n, **kw)


def P(*args, name="P"):
    return PredicateApp(name, len(args), tuple(args))


def f(*args, name="f"):
    return FunctionApp(name, len(args), tuple(args))


def c(name="c"):
    return Constant(name)
