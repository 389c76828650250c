"""First-order formulas and clause sets in TPTP syntax, and a runner for the
classical prover E (Debian package `eprover`).  Test tooling only.

Predicate, function and constant names are written as they are (they must
be lower-case TPTP words); variable number n is written `Xn`.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import tempfile

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
)

_BINARY = {And: "&", Or: "|", Implies: "=>", Iff: "<=>"}


def term(t) -> str:
    if isinstance(t, Variable):
        return f"X{t.id}"
    if isinstance(t, Constant):
        return t.name
    if isinstance(t, FunctionApp):
        return f"{t.func}({','.join(term(a) for a in t.args)})"
    raise TypeError(f"not a term: {t!r}")


def atom(a) -> str:
    if isinstance(a, PredicateApp):
        return a.pred if not a.args else f"{a.pred}({','.join(term(t) for t in a.args)})"
    if isinstance(a, Equality):
        return f"{term(a.left)} = {term(a.right)}"
    raise TypeError(f"not an atom: {a!r}")


def formula(f) -> str:
    if isinstance(f, (PredicateApp, Equality)):
        return atom(f)
    if isinstance(f, Not):
        return f"~ ({formula(f.operand)})"
    for cls, op in _BINARY.items():
        if isinstance(f, cls):
            return f"({formula(f.left)} {op} {formula(f.right)})"
    if isinstance(f, (Forall, Exists)):
        q = "!" if isinstance(f, Forall) else "?"
        return f"({q}[X{f.variable.id}] : {formula(f.body)})"
    raise TypeError(f"not a formula: {f!r}")


def literal(lit) -> str:
    text = atom(lit.atom)
    return text if lit.positive else f"~ {text}"


def fof_problem(f) -> str:
    return f"fof(goal, axiom, {formula(f)}).\n"


def cnf_problem(clauses) -> str:
    lines = [f"cnf(c{i}, axiom, {' | '.join(sorted(literal(l) for l in c.literals))})." for i, c in enumerate(clauses)]
    if not clauses:
        lines.append("cnf(none, axiom, $true).")
    return "\n".join(lines) + "\n"


def eprover_path():
    return shutil.which("eprover")


def decide(problem: str, cpu_limit: int = 2) -> str:
    """E's SZS status for a problem ("Satisfiable", "Unsatisfiable", or
    another status when it does not decide)."""
    with tempfile.NamedTemporaryFile("w", suffix=".p", delete=False) as fh:
        fh.write(problem)
        path = fh.name
    try:
        out = subprocess.run([eprover_path(), "--auto", "-s", f"--cpu-limit={cpu_limit}", path],
                             capture_output=True, text=True, timeout=cpu_limit * 5).stdout
    except subprocess.TimeoutExpired:
        return "Timeout"
    finally:
        os.unlink(path)
    for line in out.splitlines():
        if line.startswith("# SZS status "):
            return line.split()[3]
    return "Unknown"
