"""Checks of the classical engine's refutations (`ProofDAG`): their shape,
and, with the prover E, that each inferred clause follows from its parents.

`inference_problem` writes one step as a TPTP problem in clause normal form:
the parents as axioms, and the step's clause negated (its variables made
constants) as the negated conjecture, so that E finds it unsatisfiable
exactly when the clause follows from the parents.  Symbols are read from the
clause texts: clause variables print as X0, X1, ...; every other name
becomes a TPTP word with the prefix `s_`.
"""

from __future__ import annotations

import re

from morvane.prover.proof import ProofDAG, ProofStep

from tptp_out import run_eprover

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_VARIABLE = re.compile(r"X[0-9]+")


def check_refutation(dag):
    """A returned refutation is a DAG of numbered steps ending in the empty clause."""
    assert isinstance(dag, ProofDAG) and dag.steps and all(isinstance(s, ProofStep) for s in dag.steps)
    assert [s.id for s in dag.steps] == list(range(1, len(dag.steps) + 1))
    assert dag.root == len(dag.steps) and dag.steps[-1].clause == "$false"
    for s in dag.steps:
        assert all(p < s.id for p in s.parents)
        assert len(s.parents) == {"axiom": 0, "negated_goal": 0, "definition": 0, "resolution": 2,
                                  "factoring": 1}[s.rule]


def outcome(target, premises, **bounds) -> str:
    """What the engine makes of a problem: "proved" (a checked refutation),
    "saturated" or "limit"."""
    from morvane.prover.engine import ResourceLimitError, SaturationError, TheoremProver

    try:
        check_refutation(TheoremProver().prove(target=target, premises=list(premises), **bounds))
        return "proved"
    except SaturationError:
        return "saturated"
    except ResourceLimitError:
        return "limit"


def _words(text: str, ground: bool = False) -> str:
    def word(m):
        name = m.group(0)
        if _VARIABLE.fullmatch(name):
            return "c_" + name if ground else name
        return "s_" + name
    return _NAME.sub(word, text)


def _literals(clause: str) -> list[str]:
    return [] if clause == "$false" else clause.split(" | ")


def inference_problem(dag, step) -> str:
    lines = []
    for i, p in enumerate(step.parents):
        lines.append(f"cnf(parent_{i}, axiom, {_words(dag.steps[p - 1].clause)}).")
    for i, lit in enumerate(_literals(step.clause)):
        negated = lit[1:] if lit.startswith("~") else "~" + lit
        lines.append(f"cnf(negated_{i}, negated_conjecture, {_words(negated, ground=True)}).")
    return "\n".join(lines) + "\n"


def unjustified_steps(dag, seconds: float = 5.0) -> list[int]:
    """The inferred steps (resolution, factoring) whose clause E does not
    show to follow from their parents."""
    return [s.id for s in dag.steps if s.parents and run_eprover(inference_problem(dag, s), seconds) != "Unsatisfiable"]
