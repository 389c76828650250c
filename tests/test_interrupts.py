"""Long calls answer Ctrl-C and let other threads run, whatever part of the
work they are in: each case runs in a child interpreter, gets SIGINT a
moment after its call began, and must end by KeyboardInterrupt soon after,
with a thread beside it ticking meanwhile."""
import pytest

from interrupts import call_in_child

CASES = {
    # the composition applies s1 to every term of s2: work grows as the product
    "compose_substitutions": """
        from morvane.core.ast import Variable
        from morvane.core.substitutions import compose_substitutions
        chain = {Variable(i): Variable(i + 1) for i in range(10_000)}
        call = lambda: compose_substitutions(chain, dict(chain))
    """,
    # reading a large input into the formula store, and what follows it
    "prove_tableau, large input": """
        from morvane.constructive.tableau import prove_tableau
        from propositional import balanced_conjunction
        target = balanced_conjunction(2**19)
        call = lambda: prove_tableau(target)
    """,
    "TheoremProver.prove, large input": """
        from morvane.prover.engine import TheoremProver
        from propositional import balanced_conjunction
        target = balanced_conjunction(2**19)
        call = lambda: TheoremProver().prove(target, max_steps=10**12, timeout_sec=10**6)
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
}


LATER = {"prove_prefixed_resolution, many clauses": 1.0}


@pytest.mark.parametrize("case", CASES)
def test_long_calls_answer_ctrl_c_and_let_threads_run(case):
    interrupt = LATER.get(case, 0.3)
    how, ticks = call_in_child(CASES[case], interrupt=interrupt, patience=interrupt + 2)
    assert how == "KeyboardInterrupt"
    assert ticks > 5
