"""The implementations of the clausal module that the tests run against, and
builders shared by its test files."""
import importlib

import pytest

import clausifier_reference
from morvane.core.ast import And, Constant, Equality, FunctionApp, Iff, Or, PredicateApp, Variable

IMPLEMENTATIONS = ["native", "reference"]


def load(name):
    if name == "reference":
        return clausifier_reference
    return importlib.import_module("morvane.prover.clausifier")


@pytest.fixture(params=IMPLEMENTATIONS)
def C(request):
    """The module under test (the extension module or its plain-Python
    rendering), with its Skolem counters restarted."""
    module = load(request.param)
    module.reset_skolem_counters()
    return module


def v(n, **kw):
    return Variable(id=n, **kw)


def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def fn(name, *args):
    return FunctionApp(func=name, arity=len(args), args=tuple(args))


def const(name):
    return Constant(name)


def eq(left, right):
    return Equality(left=left, right=right)


class RecordingSignature:
    """Records the registrations it receives, in order."""

    def __init__(self):
        self.calls = []

    def register_constant(self, name, sort):
        self.calls.append(("constant", name, sort))

    def register_function(self, name, arity, arg_sorts, return_sort):
        self.calls.append(("function", name, arity, arg_sorts, return_sort))


def exponential(k, width=3):
    """(a1_1 & ... & a1_w) | ... | (ak_1 & ... & ak_w): width**k clauses."""
    def conj(i):
        f = atom(f"a{i}_0")
        for j in range(1, width):
            f = And(f, atom(f"a{i}_{j}"))
        return f
    f = conj(0)
    for i in range(1, k):
        f = Or(f, conj(i))
    return f


def iff_chain(n):
    """p0 <=> (p1 <=> (... <=> pn)): its implication-free form shares each
    side twice, a DAG whose unfolding doubles at every level."""
    f = atom(f"p{n}")
    for i in reversed(range(n)):
        f = Iff(atom(f"p{i}"), f)
    return f
