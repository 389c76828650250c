"""Shared formulas and a hypothesis strategy over all sixteen node kinds."""
from hypothesis import strategies as st

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind,
)
from morvane.core.sorts import Nat
from morvane.sol.ast_ext import (
    ExistsFunc, ExistsPred, ForallFunc, ForallPred, FunctionVariable, PredicateVariable,
)

X = PredicateVariable("X", 0, 1)
F = FunctionVariable("F", 0, 1)
SECOND_ORDER = (ForallPred, ExistsPred, ForallFunc, ExistsFunc)

variables = st.builds(
    Variable,
    st.integers(0, 4),
    st.sampled_from(list(VariableKind)),
    sort=st.sampled_from([Variable(0).sort, Nat]),
)


def _app(cls, symbols):
    def build(sym, args):
        return cls(sym, len(args), tuple(args))

    return lambda children: st.builds(build, st.sampled_from(symbols), st.lists(children, max_size=3))


terms = st.recursive(
    variables | st.builds(Constant, st.sampled_from(["a", "b", "c"])),
    _app(FunctionApp, ["f", "g", F]),
    max_leaves=6,
)

atoms = (
    st.builds(lambda s, a: PredicateApp(s, len(a), tuple(a)), st.sampled_from(["P", "Q", X]),
              st.lists(terms, max_size=3))
    | st.builds(Equality, terms, terms)
)


def _compound(children):
    binary = st.sampled_from([And, Or, Implies, Iff])
    first_order = st.sampled_from([Forall, Exists])
    second_order = st.sampled_from(SECOND_ORDER)
    return (
        st.builds(Not, children)
        | st.builds(lambda c, l, r: c(l, r), binary, children, children)
        | st.builds(lambda q, v, b: q(v, b), first_order, variables, children)
        | st.builds(lambda q, b: q(variable=X if q in (ForallPred, ExistsPred) else F, body=b),
                    second_order, children)
    )


formulas = st.recursive(atoms, _compound, max_leaves=12)
trees = formulas | terms
