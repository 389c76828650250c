"""The implementations of the substitution module that the tests run against,
and builders shared by its test files."""
import importlib

import pytest

import substitutions_reference
from morvane.core.ast import Constant, Variable
from morvane.core.sorts import Nat

from formulas import P, f

IMPLEMENTATIONS = ["native", "reference"]


def load(name):
    if name == "reference":
        return substitutions_reference
    return importlib.import_module("morvane.core.substitutions")


@pytest.fixture(params=IMPLEMENTATIONS)
def S(request):
    """The module under test: the extension module or its plain-Python rendering."""
    return load(request.param)


def Q(*args):
    return P(*args, name="Q")


def g(*args):
    return f(*args, name="g")


def a():
    return Constant("a")


def b():
    return Constant("b")


def d():
    return Constant("d")


def n(i):
    """A variable of sort Nat."""
    return Variable(i, sort=Nat)
