"""Hypothesis strategies for the substitution tests: terms, substitutions,
formulas and mappings over a small pool of variables."""
from hypothesis import strategies as st

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind,
)
from morvane.core.sorts import Ind, Nat

from visitor_cases import SECOND_ORDER, F, X

def var(ids=range(0, 5), sorts=(Ind,)):
    return st.builds(lambda i, s: Variable(i, sort=s), st.sampled_from(list(ids)), st.sampled_from(list(sorts)))


def terms_over(leaves, max_leaves=8):
    def app(children):
        return st.builds(lambda sym, args: FunctionApp(sym, len(args), tuple(args)),
                         st.sampled_from(["f", "g"]), st.lists(children, max_size=2))

    return st.recursive(leaves, app, max_leaves=max_leaves)


constants = st.sampled_from([Constant("a"), Constant("b")])
# Terms of one sort, unifiable often enough to be interesting.
plain_terms = terms_over(var() | constants)
# Terms where symbol clashes, arities and sorts also fail.
mixed_terms = terms_over(var(sorts=(Ind, Nat)) | constants | st.just(Constant("a", sort=Nat)))


def substitutions(values, keys=var()):
    return st.dictionaries(keys, values, max_size=4)


variables_any = st.builds(Variable, st.integers(0, 5), st.sampled_from(list(VariableKind)))
formula_terms = terms_over(variables_any | constants, max_leaves=5)


def _compound(children):
    binary = st.sampled_from([And, Or, Implies, Iff])
    return (
        st.builds(Not, children)
        | st.builds(lambda c, left, right: c(left, right), binary, children, children)
        | st.builds(lambda q, v, body: q(v, body), st.sampled_from([Forall, Exists]), variables_any, children)
        | st.builds(lambda q, body: q(variable=X if q.__name__.endswith("Pred") else F, body=body),
                    st.sampled_from(SECOND_ORDER), children)
    )


atoms = (st.builds(lambda s, args: PredicateApp(s, len(args), tuple(args)), st.sampled_from(["P", "Q"]),
                   st.lists(formula_terms, max_size=3))
         | st.builds(Equality, formula_terms, formula_terms))
formulas = st.recursive(atoms, _compound, max_leaves=10)
# Mappings whose replacements carry the sort of their variable.
formula_mappings = st.dictionaries(variables_any, formula_terms, max_size=4).map(
    lambda m: {k: v for k, v in m.items() if v.sort == k.sort})




# Quantifiers nested in one another over a few variables, with replacements
# that hold many of them: most levels rename, and the fresh variables meet
# the bound, free and key variables at every turn.
_pool = st.builds(lambda i, s, k: Variable(i, k, sort=s), st.integers(0, 7), st.sampled_from([Ind, Ind, Nat]),
                  st.sampled_from([VariableKind.INDIVIDUAL] * 3 + list(VariableKind)))
_pool_atoms = st.builds(lambda s, args: PredicateApp(s, len(args), tuple(args)), st.sampled_from(["P", "Q"]),
                        st.lists(_pool | constants, max_size=3))


def _nest(body_and_levels):
    body, levels = body_and_levels
    for q, v, share in levels:
        body = q(v, body)
        if share:
            body = And(body, body)
    return body


def _nested_over(atoms):
    def nested(children):
        levels = st.lists(st.tuples(st.sampled_from([Forall, Exists]), _pool, st.booleans()), min_size=1,
                          max_size=8)
        return (st.tuples(children, levels).map(_nest)
                | st.builds(lambda c, a, b: c(a, b), st.sampled_from([And, Or, Implies]), children, children)
                | st.builds(Not, children))
    return st.recursive(atoms, nested, max_leaves=6)


nested_quantifiers = _nested_over(_pool_atoms)
capturing_values = (st.lists(_pool, min_size=1, max_size=6).map(lambda a: FunctionApp("h", len(a), tuple(a)))
                    | terms_over(_pool | constants, max_leaves=4))
capturing_mappings = st.dictionaries(_pool, capturing_values, min_size=1, max_size=3)


@st.composite
def renaming_cases(draw, sorted_values=False):
    """A mapping and nested quantifiers whose atoms hold mostly its keys: the
    bound variables are captured, and the fresh ones run past every id of
    the body as often as they meet one."""
    mapping = draw(capturing_mappings)
    if sorted_values:  # for the substitution functions, whose sort checks would refuse the rest
        mapping = {k: v for k, v in mapping.items() if v.sort == k.sort}
    keys = st.sampled_from(list(mapping) or [Constant("a")])
    leaves = st.one_of(keys, keys, _pool, constants)
    atoms = st.builds(lambda s, args: PredicateApp(s, len(args), tuple(args)), st.sampled_from(["P", "Q"]),
                      st.lists(leaves, max_size=3))
    return draw(_nested_over(atoms | _pool_atoms)), mapping


scope_sets = st.sets(_pool, max_size=3)
