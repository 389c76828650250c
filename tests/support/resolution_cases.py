"""Shared pieces of the resolution module's tests: the module under test and
its plain-Python rendering side by side, each with the prefix and matrix
names it works with, and small formulas."""
import importlib
from types import SimpleNamespace

from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp

import matrix_reference
import resolution_reference

P, Q, R_, S = (PredicateApp(n, 0, ()) for n in ("P", "Q", "R", "S"))


def native():
    return SimpleNamespace(
        name="native",
        R=importlib.import_module("morvane.constructive.resolution"),
        X=importlib.import_module("morvane.constructive.prefix"),
        M=importlib.import_module("morvane.constructive.matrix"),
    )


def reference():
    return SimpleNamespace(name="reference", R=resolution_reference, X=matrix_reference, M=matrix_reference)


def word(X, text):
    """The prefix of a text such as "c0.V1" ("eps" for the empty word)."""
    if text == "eps":
        return X.Prefix(())
    syms = []
    for part in text.split("."):
        syms.append(X.PrefixConstant(part) if part.startswith("c") else X.PrefixVariable(part))
    return X.Prefix(tuple(syms))


def lit(side, atom, polarity, prefix):
    return side.R.PrefixedLiteral(prefix=word(side.X, prefix), polarity=polarity, atom=atom)


def clause(side, *literals):
    return side.R.PrefixedClause(frozenset(literals))


def texts(clauses):
    return [c.to_string() for c in clauses]


# Formulas on which the two renderings are compared: small theorems and
# non-theorems of intuitionistic propositional logic.
COMPARE = [
    Implies(P, P),
    Or(P, Not(P)),
    Not(Not(Or(P, Not(P)))),
    Implies(And(P, Q), And(Q, P)),
    Implies(Or(P, Q), Or(Q, P)),
    Implies(Implies(Implies(P, Q), P), P),
    Implies(Not(Not(P)), P),
    Implies(P, Not(Not(P))),
    Iff(Not(Not(Not(P))), Not(P)),
    Implies(Implies(P, Implies(Q, R_)), Implies(Implies(P, Q), Implies(P, R_))),
    Implies(And(Implies(P, Q), Implies(Q, R_)), Implies(P, R_)),
    Or(Implies(P, Q), Implies(Q, P)),
    Implies(Not(And(P, Q)), Or(Not(P), Not(Q))),
    Implies(Or(Not(P), Not(Q)), Not(And(P, Q))),
    Implies(Implies(Or(P, Q), R_), And(Implies(P, R_), Implies(Q, R_))),
    Implies(Not(Or(P, Q)), And(Not(P), Not(Q))),
    # The first admissible unifier tried at the first level leads to a
    # failed branch.
    Implies(Implies(P, P), Implies(Implies(P, Q), Implies(P, Q))),
]
