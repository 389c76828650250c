"""Helpers shared by the tests of the prefixed matrix method: the native
modules and the plain-Python rendering side by side, words written as text."""

from hypothesis import strategies as st

import matrix_reference as reference
from morvane.constructive import tessar
from morvane.core.ast import And, Iff, Implies, Not, Or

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


def layout(tree, formulas=True):
    """Everything a caller can see of a tree: its attributes in the order they
    were set, every position field by field, and which objects are shared
    (one prefix word for all positions that receive it, one symbol object
    in the tree order, the prefixes and the positions).  Without `formulas`
    the formulas stand only by which positions share them (comparing deep
    formulas of two trees position by position takes quadratic time)."""
    objects = {}

    def ref(o):
        return objects.setdefault(id(o), len(objects))

    def symbol(s):
        return None if s is None else (type(s).__name__, s.name, ref(s))

    def position(p):
        return (p.id, p.formula if formulas else None, ref(p.formula), p.polarity, type(p.polarity), p.pos_type, ref(p.prefix),
                type(p.prefix.symbols), [symbol(s) for s in p.prefix.symbols],
                None if p.parent is None else ref(p.parent), [ref(c) for c in p.children], symbol(p.symbol),
                list(vars(p)))

    return {
        "attributes": list(vars(tree)),
        "target": (tree.target if formulas else None, ref(tree.target)),
        "premises": (tree.premises if formulas else None, [ref(p) for p in tree.premises]),
        "multiplicity": (tree.multiplicity, type(tree.multiplicity)),
        "counters": (tree._counter, tree._const_counter, tree._var_counter),
        "order": [(symbol(k), sorted(symbol(c) for c in v), type(v)) for k, v in tree.tree_order.items()],
        "positions": [(ref(p), position(p)) for p in tree.positions],
        "leaves": [ref(p) for p in tree.leaves],
        "root": ref(tree.root),
    }


def connective_formulas(leaves, max_leaves):
    """Formulas over `leaves` with every connective the tree takes apart or
    normalises."""
    return st.recursive(
        st.sampled_from(leaves),
        lambda sub: st.one_of(
            st.builds(And, sub, sub), st.builds(Or, sub, sub), st.builds(Implies, sub, sub),
            st.builds(Not, sub), st.builds(Iff, sub, sub)),
        max_leaves=max_leaves)
