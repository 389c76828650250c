"""No call into Python while an exception is pending: formulas whose names,
ids, arities and sorts hash and compare in Python code that raises at its
n-th call, and records whose attribute reads do, for every n the call
reaches.  Each run must raise that very exception (or, where the call falls
back on another way after an ordinary error, give the unfaulted result); a
hash or comparison made with the exception still set ends in SystemError
instead, and aborts a debug build of the interpreter, so each case runs in a
child interpreter."""
import pytest

from raising import sweep_in_child

# The atoms and terms the cases are made of (Name, Number and Sort hook
# their hash and equality; see tests/support/raising.py).
VALUES = """
from morvane.core.ast import And, Constant, Exists, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable
s = Sort("Ind")
x, y, z = Variable(Number(0), sort=s), Variable(Number(1), sort=s), Variable(2, sort=s)
a = Constant(Name("a"), sort=s)
f = lambda *t: FunctionApp(Name("f"), Number(len(t)), t, s)
P = lambda *t: PredicateApp(Name("P"), Number(len(t)), t)
Q = lambda *t: PredicateApp(Name("Q"), Number(len(t)), t)
p, q = PredicateApp(Name("p"), Number(0), ()), PredicateApp(Name("q"), Number(0), ())
modus_ponens = Implies(And(p, Implies(p, q)), q)
"""

CASES = {
    "prove_tornel": """
        from morvane.constructive.tornel import prove_tornel
        call = lambda: prove_tornel(modus_ponens, [Or(q, Not(p))]) is not None
    """,
    "prove_tableau": """
        from morvane.constructive.tableau import prove_tableau
        call = lambda: prove_tableau(Or(p, Not(p)), [q]).is_valid
    """,
    "prove_tessar": """
        from morvane.constructive.tessar import prove_tessar
        call = lambda: prove_tessar(modus_ponens) is not None
    """,
    "prove_prefixed_resolution": """
        from morvane.constructive.resolution import prove_prefixed_resolution
        call = lambda: prove_prefixed_resolution(modus_ponens) is not None
    """,
    "TheoremProver.prove": """
        from morvane.prover.engine import TheoremProver
        call = lambda: TheoremProver().prove(Exists(y, Q(y)), [Forall(x, Implies(P(x), Q(f(x)))), P(a)])
    """,
    # falsum and verum are atoms named "_bot" and "_top", looked up by equality
    "TheoremProver.prove, falsum and verum": """
        from morvane.prover.engine import TheoremProver
        bot, top = PredicateApp(Name("_bot"), 0, ()), PredicateApp(Name("_top"), 0, ())
        call = lambda: TheoremProver().prove(Implies(And(p, Implies(p, bot)), Or(top, bot)))
    """,
    "to_cnf": """
        from morvane.prover.clausifier import to_cnf
        call = lambda: len(to_cnf(Forall(x, Implies(P(x), Exists(y, Q(f(x, y)))))))
    """,
    "unify_formulas": """
        from morvane.core.substitutions import unify_formulas
        call = lambda: unify_formulas(P(x, f(y, a)), P(f(z), f(z, a)))
    """,
    "substitute_formula": """
        from morvane.core.substitutions import substitute_formula
        call = lambda: substitute_formula(Forall(x, Exists(y, And(P(x, f(y)), Q(z)))), {z: f(x, a)})
    """,
}


@pytest.mark.parametrize("name", list(CASES))
def test_an_exception_raised_by_a_value_comes_out_as_it_is(name):
    assert sweep_in_child(VALUES, CASES[name]) == []


# Renderings called with a stand-in for their record as `self`, whose every
# attribute read is a hooked call.
RECORDS = """
from morvane.core.ast import And, Forall, Implies, Not, Or, PredicateApp, Variable
p, q = PredicateApp("p", 0, ()), PredicateApp("q", 0, ())
modus_ponens = Implies(And(p, Implies(p, q)), q)
"""

RENDERINGS = {
    "ProofStep, ProofDAG": """
        from morvane.prover.proof import ProofDAG, ProofStep
        step = ProofStep(2, "resolution", (1, 1), "$false")
        dag = ProofDAG((ProofStep(1, "axiom", (), "p"), step), 2)
        call = lambda: [ProofStep.to_dict(Reading(step)), ProofStep.to_string(Reading(step)),
                        ProofDAG.to_dict(Reading(dag)), ProofDAG.to_string(Reading(dag))]
    """,
    "TornelProofTree": """
        from morvane.constructive.tornel import TornelProofTree, prove_tornel
        t = prove_tornel(modus_ponens)
        call = lambda: [TornelProofTree.to_ascii(Reading(t)), TornelProofTree.to_dict(Reading(t)),
                        TornelProofTree.to_latex(Reading(t))]
    """,
    "TableauProofResult, ZelvikModel": """
        from morvane.constructive.tableau import TableauProofResult, TableauProofTree, prove_tableau
        from morvane.constructive.zelvik import ZelvikModel
        r = prove_tableau(Or(p, Not(p)))
        call = lambda: [TableauProofResult.to_string(Reading(r)), TableauProofResult.to_dict(Reading(r)),
                        TableauProofTree.to_latex(Reading(r.tree)), ZelvikModel.to_string(Reading(r.countermodel))]
    """,
    "TessarProofResult, PrefixedResolutionProofResult": """
        from morvane.constructive.resolution import PrefixedResolutionProofResult, prove_prefixed_resolution
        from morvane.constructive.tessar import TessarProofResult, prove_tessar
        t, r = prove_tessar(modus_ponens), prove_prefixed_resolution(modus_ponens)
        call = lambda: [TessarProofResult.to_string(Reading(t)), PrefixedResolutionProofResult.to_string(Reading(r)),
                        PrefixedResolutionProofResult.to_dict(Reading(r))]
    """,
    "Clause": """
        from morvane.prover.clausifier import Clause, to_cnf
        x = Variable(0)
        c = to_cnf(Forall(x, Or(PredicateApp("P", 1, (x,)), Not(PredicateApp("Q", 1, (x,))))))[0]
        call = lambda: Clause.to_string(Reading(c))
    """,
}


@pytest.mark.parametrize("name", list(RENDERINGS))
def test_an_exception_raised_by_an_attribute_read_comes_out_as_it_is(name):
    # A read nanobind is handed unread happens where its exception cannot be
    # raised: the process ends.
    assert sweep_in_child(RECORDS, RENDERINGS[name]) == []
