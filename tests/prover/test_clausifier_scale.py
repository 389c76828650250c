"""The clausal pipeline costs in proportion to long chains whose clauses
grow in proportion: each case runs at n and at 8n in one process, and the
ratio of the two processor times (the least of five runs each) must stay well under the 64 of a quadratic cost.  At a small size
each case gives what the plain rendering gives."""
import pytest

from morvane.core.ast import And, Forall, Implies, Or, PredicateApp, Variable
import morvane.prover.clausifier as C

import clausifier_reference as reference
from chains import atoms, balanced, left, right
from deep import SANITIZED
from growth import growth, least_cpu_time


def quantifier_chain(n):
    """forall x0 ... forall xn (P0(x0) | ... | Pn(xn)), the disjunction
    balanced: every atom lies under n + 1 quantifiers."""
    f = balanced(Or, [PredicateApp(f"P{i}", 1, (Variable(i),)) for i in range(n + 1)])
    for i in reversed(range(n + 1)):
        f = Forall(Variable(i), f)
    return f


def two_atoms():
    return And(*atoms(2, "a"))


# case: (the formula of length n, the function of the module and of the
# rendering).  One long clause, two of them, or as many short ones as atoms.
CASES = {
    "to_cnf, p0 | (p1 | (... | pn))": (lambda n: right(Or, atoms(n)), "to_cnf"),
    "to_cnf, ((p0 | p1) | ...) | pn": (lambda n: left(Or, atoms(n)), "to_cnf"),
    "to_cnf, p0 | (p1 | (... | (a0 & a1)))": (lambda n: right(Or, atoms(n) + [two_atoms()]), "to_cnf"),
    "to_cnf, (((a0 & a1) | p0) | ...) | pn": (lambda n: left(Or, [two_atoms()] + atoms(n)), "to_cnf"),
    "to_cnf, p0 => (p1 => (... => pn))": (lambda n: right(Implies, atoms(n)), "to_cnf"),
    "to_cnf, (p0 | ... | pn) & (q0 | ... | qn)": (lambda n: And(right(Or, atoms(n)), left(Or, atoms(n, "q"))), "to_cnf"),
    "negate_and_clausify, p0 & (p1 & (... & pn))": (lambda n: right(And, atoms(n)), "negate_and_clausify"),
    "negate_and_clausify, ((p0 & p1) & ...) & pn": (lambda n: left(And, atoms(n)), "negate_and_clausify"),
    "standardize_variables, forall x0 ... forall xn (P0(x0) | ... | Pn(xn))": (quantifier_chain, "standardize_variables"),
    "to_cnf, forall x0 ... forall xn (P0(x0) | ... | Pn(xn))": (quantifier_chain, "to_cnf"),
}


def results(module, name, f):
    module.reset_skolem_counters()
    out = getattr(module, name)(f)
    return [str(c) for c in out] if isinstance(out, list) else out


@pytest.mark.parametrize("case", CASES)
def test_growth(case, deep_recursion_limit):
    build, name = CASES[case]
    small = build(30)
    assert results(C, name, small) == results(reference, name, small)

    # the sanitizer's larger frames stop the recursive steps some 20 times sooner
    n = 100 if SANITIZED else 2500
    call = getattr(C, name)
    small, large = build(n), build(8 * n)
    ratio = growth(least_cpu_time, lambda: call(small), lambda: call(large), 32)
    assert ratio < 32, ratio
