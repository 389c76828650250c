"""Formulas as TPTP problems, and the outside prover E run on them.

Test and benchmark tooling.  `problem_text` writes a goal and its premises as
`fof` axioms and a conjecture; `run_eprover` hands such a text to Debian's
`eprover` and returns its SZS status ("Theorem", "CounterSatisfiable",
"ResourceOut", ...), or None where E is not installed.

Symbols are renamed into TPTP's lower-case words with their kind and arity
in the name (the engine keys symbols by name and arity, TPTP by name alone):
predicate P/2 is p_P_2, function f/1 is f_f_1, constant a is c_a.  The
nullary atoms "_bot" and "_top" are $false and $true.  Variables are V<id>;
sorts are dropped, so only single-sorted formulas mean the same there.
Formulas are written with an explicit stack: they may nest deep.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import tempfile

from morvane.core.ast import (And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
                              PredicateApp, Variable)

_SAFE = re.compile(r"[A-Za-z0-9_]")


def _word(kind, name, arity=None):
    text = "".join(ch if _SAFE.match(ch) else "_x%02X" % ord(ch) for ch in str(name))
    return f"{kind}_{text}" + ("" if arity is None else f"_{arity}")


_BINARY = {And: "&", Or: "|", Implies: "=>", Iff: "<=>"}


def to_tptp(formula) -> str:
    """The TPTP text of a term or formula."""
    out: list[str] = []
    # Items are nodes to write or literal strings to emit.
    stack: list = [formula]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            out.append(item)
            continue
        node = item
        if isinstance(node, Variable):
            out.append(f"V{node.id}")
        elif isinstance(node, Constant):
            out.append(_word("c", node.name))
        elif isinstance(node, (FunctionApp, PredicateApp)):
            is_pred = isinstance(node, PredicateApp)
            name = node.pred if is_pred else node.func
            if is_pred and node.arity == 0 and name in ("_bot", "_top"):
                out.append("$false" if name == "_bot" else "$true")
                continue
            out.append(_word("p" if is_pred else "f", name, node.arity))
            if node.args:
                stack.append(")")
                for i, arg in reversed(list(enumerate(node.args))):
                    stack.append(arg)
                    if i:
                        stack.append(", ")
                stack.append("(")
        elif isinstance(node, Equality):
            stack.extend([")", node.right, " = ", node.left, "("])
        elif isinstance(node, Not):
            stack.extend([")", node.operand, "~ ("])
        elif type(node) in _BINARY or isinstance(node, tuple(_BINARY)):
            op = next(sym for cls, sym in _BINARY.items() if isinstance(node, cls))
            stack.extend([")", node.right, f" {op} ", node.left, "("])
        elif isinstance(node, (Forall, Exists)):
            q = "!" if isinstance(node, Forall) else "?"
            stack.extend([")", node.body, f"({q} [V{node.variable.id}] : "])
        else:
            raise ValueError(f"no TPTP form for {type(node).__name__}")
    return "".join(out)


def problem_text(target, premises=()) -> str:
    lines = [f"fof(premise_{i}, axiom, {to_tptp(p)})." for i, p in enumerate(premises, 1)]
    lines.append(f"fof(goal, conjecture, {to_tptp(target)}).")
    return "\n".join(lines) + "\n"


def eprover_available() -> bool:
    return shutil.which("eprover") is not None


_STATUS = re.compile(r"^# SZS status (\w+)", re.M)


def run_eprover(text: str, seconds: float = 5.0, soft: bool = False, schedule: bool = False) -> str | None:
    """E's SZS status for a TPTP problem text; None where E is missing.
    With `soft`, E ends its search by itself at the limit (its soft CPU
    limit, which E wants below the hard one: that is a second later).  E
    runs the one strategy its `--auto` mode picks, or with `schedule` a
    schedule of several (`--auto-schedule`)."""
    if not eprover_available():
        return None
    with tempfile.NamedTemporaryFile("w", suffix=".p") as f:
        f.write(text)
        f.flush()
        limit = max(1, int(round(seconds)))
        try:
            limits = [f"--cpu-limit={limit + 1}", f"--soft-cpu-limit={limit}"] if soft else [f"--cpu-limit={limit}"]
            done = subprocess.run(
                ["eprover", "--auto-schedule" if schedule else "--auto", "--tptp3-format", *limits, "-s", f.name],
                capture_output=True, text=True, timeout=limit * 4 + 10)
        except subprocess.TimeoutExpired:
            return "Timeout"
    m = _STATUS.search(done.stdout)
    return m.group(1) if m else "Unknown"
