"""Reader for the propositional part of the TPTP ``fof`` syntax.

Benchmark tooling only.  Reads files made of ``fof(name, role, formula).``
entries and ``%`` / ``/* */`` comments, where formulas are built from
lower-case atoms, ``$true``, ``$false``, ``~`` and the binary connectives
``&``, ``|``, ``=>``, ``<=``, ``<=>``, ``<~>``, ``~|``, ``~&``.

Formulas are parsed by operator precedence with explicit stacks, so the
nesting depth of parentheses costs no recursion (the benchmark files nest
thousands of levels deep).  ``&`` and ``|`` chains associate to the left.

A problem means: the conjunction of its axioms implies its conjecture.  It is
returned as the conjecture (the goal) and the list of axioms (premises).
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Any, Callable

_TOKEN = re.compile(
    r"\s+|%[^\n]*|/\*.*?\*/"  # blanks and comments (skipped)
    r"|(<=>|<~>|=>|<=|~\||~&|[()~&|,.]|\$?[A-Za-z_][A-Za-z0-9_]*|'[^']*')",
    re.S,
)

# Binding strength of the binary connectives (higher binds tighter).
_BINARY = {"&": 3, "~&": 3, "|": 2, "~|": 2, "=>": 1, "<=": 1, "<=>": 0, "<~>": 0}
_UNARY = 4


class TPTPSyntaxError(ValueError):
    pass


def tokenize(text: str) -> list[str]:
    tokens = []
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if m is None:
            raise TPTPSyntaxError(f"unexpected character {text[pos]!r} at offset {pos}")
        if m.group(1) is not None:
            tokens.append(m.group(1))
        pos = m.end()
    return tokens


@dataclass
class Builder:
    """How formulas are made: one function per connective."""

    atom: Callable[[str], Any]
    true: Callable[[], Any]
    false: Callable[[], Any]
    neg: Callable[[Any], Any]
    conj: Callable[[Any, Any], Any]
    disj: Callable[[Any, Any], Any]
    imp: Callable[[Any, Any], Any]
    iff: Callable[[Any, Any], Any]


def tuple_builder() -> Builder:
    """Formulas as nested tuples, for looking at a parse."""
    return Builder(
        atom=lambda n: n,
        true=lambda: "$true",
        false=lambda: "$false",
        neg=lambda a: ("~", a),
        conj=lambda a, b: ("&", a, b),
        disj=lambda a, b: ("|", a, b),
        imp=lambda a, b: ("=>", a, b),
        iff=lambda a, b: ("<=>", a, b),
    )


def morvane_builder() -> Builder:
    """Formulas as morvane formula trees; falsum and verum of the constructive helpers."""
    from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
    from morvane.constructive.common import FALSUM, VERUM

    atoms: dict[str, Any] = {}

    def atom(name: str):
        if name not in atoms:
            atoms[name] = PredicateApp(pred=name, arity=0, args=())
        return atoms[name]

    return Builder(
        atom=atom,
        true=lambda: VERUM,
        false=lambda: FALSUM,
        neg=lambda a: Not(operand=a),
        conj=lambda a, b: And(left=a, right=b),
        disj=lambda a, b: Or(left=a, right=b),
        imp=lambda a, b: Implies(left=a, right=b),
        iff=lambda a, b: Iff(left=a, right=b),
    )


def _apply(b: Builder, op: str, left: Any, right: Any) -> Any:
    if op == "&":
        return b.conj(left, right)
    if op == "|":
        return b.disj(left, right)
    if op == "=>":
        return b.imp(left, right)
    if op == "<=":
        return b.imp(right, left)
    if op == "<=>":
        return b.iff(left, right)
    if op == "<~>":
        return b.neg(b.iff(left, right))
    if op == "~|":
        return b.neg(b.disj(left, right))
    if op == "~&":
        return b.neg(b.conj(left, right))
    raise TPTPSyntaxError(f"unknown connective {op}")


def parse_formula(tokens: list[str], pos: int, b: Builder) -> tuple[Any, int]:
    """Parses the formula starting at tokens[pos]; it ends before the first
    unmatched ')' or ','.  Returns the formula and the position after it."""
    operands: list[Any] = []
    ops: list[str] = []  # connectives, "~" and "(" markers
    expect_operand = True

    def reduce_top() -> None:
        op = ops.pop()
        if op == "~":
            operands.append(b.neg(operands.pop()))
        else:
            right = operands.pop()
            left = operands.pop()
            operands.append(_apply(b, op, left, right))

    def strength(op: str) -> int:
        return _UNARY if op == "~" else _BINARY[op]

    while pos < len(tokens):
        tok = tokens[pos]
        if expect_operand:
            if tok == "(":
                ops.append("(")
            elif tok == "~":
                ops.append("~")
            elif tok == "$true":
                operands.append(b.true())
                expect_operand = False
            elif tok == "$false":
                operands.append(b.false())
                expect_operand = False
            elif re.fullmatch(r"[a-z][A-Za-z0-9_]*|'[^']*'", tok):
                operands.append(b.atom(tok))
                expect_operand = False
            else:
                raise TPTPSyntaxError(f"expected a formula, got {tok!r}")
        elif tok in _BINARY:
            # Left association among equal strengths; "~" always reduces first.
            while ops and ops[-1] != "(" and strength(ops[-1]) >= strength(tok):
                reduce_top()
            ops.append(tok)
            expect_operand = True
        elif tok == ")":
            while ops and ops[-1] != "(":
                reduce_top()
            if not ops:
                break  # closes the enclosing fof(...)
            ops.pop()
        elif tok == ",":
            break
        else:
            raise TPTPSyntaxError(f"expected a connective or ')', got {tok!r}")
        pos += 1
    if expect_operand:
        raise TPTPSyntaxError("formula ends early")
    while ops:
        if ops[-1] == "(":
            raise TPTPSyntaxError("unbalanced '('")
        reduce_top()
    if len(operands) != 1:
        raise TPTPSyntaxError("malformed formula")
    return operands[0], pos


@dataclass
class Problem:
    name: str
    status: str | None  # "Theorem", "Non-Theorem", "Unsolved" or None
    goal: Any
    premises: list[Any] = field(default_factory=list)
    text: str = ""


def parse_entries(text: str, b: Builder) -> list[tuple[str, str, Any]]:
    tokens = tokenize(text)
    entries = []
    pos = 0
    while pos < len(tokens):
        if tokens[pos] != "fof" or tokens[pos + 1] != "(":
            raise TPTPSyntaxError(f"expected fof(, got {tokens[pos]!r}")
        name, comma1, role, comma2 = tokens[pos + 2 : pos + 6]
        if comma1 != "," or comma2 != ",":
            raise TPTPSyntaxError(f"malformed fof header near {name!r}")
        formula, pos = parse_formula(tokens, pos + 6, b)
        if tokens[pos : pos + 2] != [")", "."]:
            raise TPTPSyntaxError(f"fof {name!r} does not end with ').'")
        entries.append((name, role, formula))
        pos += 2
    return entries


_STATUS = re.compile(r"^%\s*Status \(intuit\.\)\s*:\s*(\S+)", re.M)


def read_problem(path: str, b: Builder | None = None) -> Problem:
    import os

    with open(path, encoding="utf-8") as f:
        text = f.read()
    b = b or morvane_builder()
    m = _STATUS.search(text)
    goal = None
    premises = []
    for name, role, formula in parse_entries(text, b):
        if role == "conjecture":
            if goal is not None:
                raise TPTPSyntaxError("more than one conjecture")
            goal = formula
        elif role in ("axiom", "hypothesis"):
            premises.append(formula)
        else:
            raise TPTPSyntaxError(f"unsupported role {role!r}")
    if goal is None:
        raise TPTPSyntaxError("no conjecture")
    problem_name = os.path.basename(path).rsplit(".p", 1)[0]
    return Problem(problem_name, m.group(1) if m else None, goal, premises, text)
