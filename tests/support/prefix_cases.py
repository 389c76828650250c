"""Helpers shared by the tests of the prefixed matrix method: the native
modules and the plain-Python rendering side by side, words written as text."""

import matrix_reference as reference
from morvane.constructive import tessar

# Both offer every name of the prefix, matrix and tessar modules.
IMPLEMENTATIONS = {"native": tessar, "reference": reference}


def sym(m, name):
    """c<n> is a constant, V<n> a variable."""
    return (m.PrefixConstant if name[0] == "c" else m.PrefixVariable)(name)


def word(m, text):
    """The word c0.V1.c2 from its text; "" is the empty word."""
    return m.Prefix(tuple(sym(m, s) for s in text.split(".")) if text else ())


def subst(m, bindings):
    """A substitution from [(variable name, word text), ...] in order."""
    return m.PrefixSubstitution({m.PrefixVariable(v): word(m, w).symbols for v, w in bindings})


def shown(s):
    """A substitution as [(variable name, word text), ...] in mapping order."""
    return [(var.name, ".".join(x.name for x in w)) for var, w in s.mapping.items()]
