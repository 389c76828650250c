"""Long calls answer Ctrl-C and let other threads run, whatever part of the
work they are in: each case runs in a child interpreter, gets SIGINT a
moment after its call began, and must end by KeyboardInterrupt soon after,
with a thread beside it ticking meanwhile."""
import textwrap

import pytest

from child import run_child
from interrupts import call_in_child

CASES = {
    # the composition applies s1 to every term of s2: work grows as the product
    "compose_substitutions": """
        from morvane.core.ast import FunctionApp, Variable
        from morvane.core.substitutions import compose_substitutions
        xs = [Variable(i) for i in range(1000)]
        term = FunctionApp("f", 1000, tuple(xs))
        s1 = {x: Variable(x.id + 1000) for x in xs}
        s2 = {Variable(10**6 + j): term for j in range(20_000)}
        call = lambda: compose_substitutions(s1, s2)
    """,
    # two substitutions of a million bindings (a quarter under the address
    # sanitizer and the debug interpreter): read, checked and composed entry
    # by entry, and no stage may keep other threads waiting long
    "compose_substitutions, two of 10**6 bindings": """
        import sys
        from deep import SANITIZED
        from interrupts import watched
        from morvane.core.ast import Variable
        from morvane.core.substitutions import compose_substitutions
        n = 250_000 if SANITIZED or hasattr(sys, "gettotalrefcount") else 10**6
        xs, ys = [Variable(i) for i in range(n)], [Variable(n + i) for i in range(n)]
        s1, s2 = dict(zip(xs, ys)), dict(zip(ys, xs))
        call = watched(lambda: compose_substitutions(s1, s2), 0.5)
    """,
    # the walks over a large formula, the index of the keys free in it and
    # the renaming of its body included
    "substitute_formula, a capture over a large body": """
        from morvane.core.ast import Forall, Variable
        from morvane.core.substitutions import substitute_formula
        from substitution_inputs import large_formula
        phi = Forall(Variable(1), large_formula(2**19))
        call = lambda: substitute_formula(phi, {Variable(0): Variable(1)})
    """,
    # Large enough that the walk is still running when the signal comes: at
    # 2**19 atoms it ended about when the signal did, whose handler then ran
    # after the call had returned.
    "SubstitutionTransformer.visit, a large formula": """
        from morvane.core.ast import Constant, Variable
        from morvane.core.substitutions import SubstitutionTransformer
        from substitution_inputs import large_formula
        phi = large_formula(2**20)
        call = lambda: SubstitutionTransformer({Variable(0): Constant("c")}).visit(phi)
    """,
    "visitors.SubstitutionTransformer.visit, a capture over a large body": """
        from morvane.core.ast import Forall, Variable
        from morvane.core.visitors import SubstitutionTransformer
        from substitution_inputs import large_formula
        phi = Forall(Variable(1), large_formula(2**19))
        call = lambda: SubstitutionTransformer({Variable(0): Variable(1)}).visit(phi)
    """,
    "unify_terms, large terms": """
        from morvane.core.ast import Constant, Variable
        from morvane.core.substitutions import unify_terms
        from substitution_inputs import large_term
        t1, t2 = large_term(2**18, Variable), large_term(2**18, lambda i: Constant(f"c{i}"))
        call = lambda: unify_terms(t1, t2)
    """,
    # reading a large input into the formula store, and what follows it
    "prove_tableau, large input": """
        from morvane.constructive.tableau import prove_tableau
        from propositional import balanced_conjunction
        target = balanced_conjunction(2**19)
        call = lambda: prove_tableau(target)
    """,
    # some 690,000 nodes: the expansion takes a tenth of a second, making
    # them into objects half a second
    "prove_tableau, the objects of a large tableau": """
        from morvane.constructive.tableau import prove_tableau
        from propositional import exponential_proofs
        goal, premises = exponential_proofs(16)
        call = lambda: prove_tableau(goal, premises)
    """,
    "TheoremProver.prove, large input": """
        from morvane.prover.engine import TheoremProver
        from propositional import balanced_conjunction
        target = balanced_conjunction(2**19)
        call = lambda: TheoremProver().prove(target, max_steps=10**12, timeout_sec=10**6)
    """,
    # a clause of 20,001 literals that loses one to each of as many units:
    # the search's loops over long clauses and its index lists
    "TheoremProver.prove, a long clause against as many units": """
        from morvane.core.ast import And, PredicateApp
        from morvane.prover.engine import TheoremProver
        ps = [PredicateApp(f"p{i}", 0, ()) for i in range(20_001)]
        goal = ps[-1]
        for p in reversed(ps[:-1]):
            goal = And(p, goal)
        call = lambda: TheoremProver().prove(goal, ps, max_steps=10**12, timeout_sec=10**6)
    """,
    # the multiplicity loops, with bounds no search reaches
    "prove_tessar, huge multiplicity": """
        from morvane.constructive.tessar import prove_tessar
        from propositional import P
        call = lambda: prove_tessar(P, max_multiplicity=10**9)
    """,
    "prove_prefixed_resolution, huge multiplicity": """
        from morvane.constructive.resolution import prove_prefixed_resolution
        from propositional import P
        call = lambda: prove_prefixed_resolution(P, max_multiplicity=2**100)
    """,
    # the mating search: 4,001 paths of 4,003 leaves, one connection on
    # each (a fraction of a second a call; repeated, so that the signal
    # finds the search of a call, a second in)
    "prove_tessar, p0 & ... & pn from p0, ..., pn": """
        from morvane.core.ast import And
        from morvane.constructive.tessar import prove_tessar
        from propositional import atom
        ps = [atom(f"p{i}") for i in range(4001)]
        goal = ps[-1]
        for p in reversed(ps[:-1]):
            goal = And(p, goal)
        call = lambda: [prove_tessar(goal, ps, max_multiplicity=1) for _ in range(30)]
    """,
    # some 69,000 clauses of 74 literals, listed once the paths are made
    # (half a second in; the signal comes later for this case)
    "prove_prefixed_resolution, many clauses": """
        from morvane.constructive.resolution import prove_prefixed_resolution
        from propositional import many_contractions
        goal, premises = many_contractions(10)
        call = lambda: prove_prefixed_resolution(goal, premises, max_multiplicity=3)
    """,
    # the clauses read off a distribution with 3**40 of them
    "to_cnf, a distribution too large to finish": """
        from morvane.prover.clausifier import to_cnf
        from clausifier_cases import exponential
        f = exponential(40)
        call = lambda: to_cnf(f)
    """,
    # walks and loops over objects the caller made
    "canonicalize_bound_variables, 16,000 quantifiers over 2^19 atoms": """
        from morvane.core.ast import And, Forall, FunctionApp, PredicateApp, Variable, canonicalize_bound_variables
        n = 16_000
        x = [Variable(i) for i in range(n)]
        level = [PredicateApp(f"a{i}", 2, (x[0], FunctionApp("g", 1, (x[-1],)))) for i in range(2**19)]
        while len(level) > 1:
            level = [And(level[i], level[i + 1]) for i in range(0, len(level), 2)]
        target = level[0]
        for v in reversed(x):
            target = Forall(v, target)
        call = lambda: canonicalize_bound_variables(target)
    """,
    "free_variables, a chain of 1,000,000 quantifiers": """
        from morvane.core.ast import Forall, PredicateApp, Variable, free_variables
        target = PredicateApp("P", 2, (Variable(0), Variable(10**6)))
        for i in reversed(range(10**6)):
            target = Forall(Variable(i), target)
        call = lambda: free_variables(target)
    """,
    "TornelProofTree.size, shared subproofs": """
        from morvane.constructive.tornel import Sequent, TornelProofNode, TornelProofTree
        from propositional import P
        sequent = Sequent((P,), P)
        node = TornelProofNode(sequent, "Ax", ())
        for _ in range(40):  # 2^40 nodes as a tree
            node = TornelProofNode(sequent, "L_And", (node, node))
        tree = TornelProofTree(node)
        call = lambda: tree.size
    """,
    "ZelvikModel closure, a chain of 700 worlds": """
        from morvane.constructive.zelvik import ZelvikModel
        worlds = list(range(700))
        model = ZelvikModel(worlds, {w: {w + 1} for w in worlds[:-1]}, {})
        call = model._compute_transitive_closure
    """,
    "equality of two large formulas": """
        from propositional import balanced_conjunction
        a, b = balanced_conjunction(2**19), balanced_conjunction(2**19)
        call = lambda: a == b
    """,
    # two sorts built apart, compared pair by pair a million levels down
    "is_compatible and ==, sorts nested 2^20 deep": """
        from morvane.core.ast import Variable
        from morvane.core.sorts import Ind, ParameterizedSort, is_compatible, sort_of_term
        a = b = Ind
        for _ in range(2**20):
            a, b = ParameterizedSort("L", (a,)), ParameterizedSort("L", (b,))
        x = Variable(0, sort=a)
        call = lambda: [is_compatible(a, b) and sort_of_term(x) == b for _ in range(100)]
    """,
    # the caches of a clause: its atoms by polarity and its free variables
    "Clause of 2^20 literals": """
        from morvane.core.ast import PredicateApp
        from morvane.prover.clausifier import Clause, Literal
        literals = frozenset(Literal(PredicateApp(f"p{i}", 0, ()), i % 2 == 0) for i in range(2**20))
        call = lambda: [Clause(literals) for _ in range(100)]
    """,
    # the names gathered into a set and put in order before the axioms are made
    "get_frame_axioms, 2^20 names": """
        import random
        from morvane.constructive.resolution import get_frame_axioms
        names = [f"p{i}" for i in range(2**20)]
        random.Random(0).shuffle(names)
        call = lambda: get_frame_axioms(names)
    """,
}


# When the signal comes, for the cases whose work worth interrupting starts
# later than 0.3 seconds into the call.
LATER = {"prove_prefixed_resolution, many clauses": 1.0, "prove_tessar, p0 & ... & pn from p0, ..., pn": 1.0}


@pytest.mark.parametrize("case", CASES)
def test_long_calls_answer_ctrl_c_and_let_threads_run(case):
    interrupt = LATER.get(case, 0.3)
    how, ticks = call_in_child(CASES[case], interrupt=interrupt, patience=interrupt + 2)
    assert how == "KeyboardInterrupt"
    assert ticks > 5


# The walks with a slower way to fall back on: an exception a signal handler
# raises that is no ordinary error must end the call, not send it the other way.
FALLBACKS = [case for case in CASES if "ubstitut" in case or "unify" in case or "compose" in case]

EXITS = """
import signal, sys
signal.signal(signal.SIGINT, lambda *_: sys.exit(3))
"""


@pytest.mark.parametrize("case", FALLBACKS)
def test_exit_from_a_signal_handler_ends_the_call(case):
    how, _ = call_in_child(EXITS + textwrap.dedent(CASES[case]), interrupt=0.3, patience=2.3)
    assert how == "SystemExit"


# Whatever class of exception a signal handler raises, it ends the call,
# even where a walk tries again another way after an error of its own:
# alarms go off at nine moments of each call, for each entry point, with
# values whose hash and equality are the formula model's own (a balanced
# conjunction of 40,000 quantified atoms) and with variable ids hashed and
# compared in Python code (the handler then runs inside that code; 10,000
# atoms).
ALARMS = """
from morvane.core import substitutions, visitors
from morvane.core.ast import And, Constant, Forall, FunctionApp, PredicateApp, Variable
from interrupts import lost_alarms
from raising import Number

class Alarm(Exception):
    "An error of the caller's own."

var = {var}
level = [Forall(var(i), PredicateApp("P", 2, (var(i), var(0)))) for i in range(1, {atoms} + 1)]
while len(level) > 1:
    level = [And(*level[i:i + 2]) if i + 1 < len(level) else level[i] for i in range(0, len(level), 2)]
phi, m = level[0], {{var(0): Constant("c")}}
xs = [var(i) for i in range(1, 1001)]
s1 = {{x: Constant("c") for x in xs}}
s2 = {{var(10**6 + j): FunctionApp("f", 1000, tuple(xs)) for j in range(100)}}
call = {call}
for error in {errors}:
    print(error.__name__, *lost_alarms(call, error))
"""

ALARMED = {
    "substitute_formula": "lambda: substitutions.substitute_formula(phi, m)",
    "substitutions.SubstitutionTransformer.visit": "lambda: substitutions.SubstitutionTransformer(dict(m)).visit(phi)",
    "visitors.SubstitutionTransformer.visit": "lambda: visitors.SubstitutionTransformer(dict(m)).visit(phi)",
    "compose_substitutions": "lambda: substitutions.compose_substitutions(s1, s2)",
}


@pytest.mark.parametrize("values", ["native", "hashed in Python"])
@pytest.mark.parametrize("case", ALARMED)
def test_an_exception_from_a_signal_handler_ends_the_call(case, values):
    # A handler that raises inside a value's Python code an error of a kind
    # the walks' own checks raise (TypeError) cannot be told from the value's
    # own error: that case is left out.
    if values == "native":
        var, atoms, errors = "Variable", 40_000, "(TimeoutError, Alarm, TypeError)"
    else:
        var, atoms, errors = "lambda i: Variable(Number(i))", 10_000, "(TimeoutError, Alarm)"
    out = run_child(ALARMS.format(var=var, atoms=atoms, errors=errors, call=ALARMED[case]))
    for line in out.splitlines():
        error, lost, ended = line.split()
        assert int(lost) == 0, f"{error}: {lost} alarms lost"
        assert int(ended) >= 5, f"{error}: only {ended} alarms went off during a call"
