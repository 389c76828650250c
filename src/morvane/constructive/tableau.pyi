"""Signed tableaux over possible worlds for intuitionistic propositional logic, with countermodels."""

from dataclasses import dataclass, field
from enum import StrEnum
from typing import Any

from morvane.constructive.common import FALSUM as FALSUM, VERUM as VERUM
from morvane.constructive.zelvik import World as World, ZelvikModel as ZelvikModel
from morvane.core.ast import Formula  # type: ignore[import-not-found]  # until morvane.core.ast has its stub

__all__ = [
    "FALSUM",
    "VERUM",
    "Sign",
    "World",
    "SignedFormula",
    "ZelvikModel",
    "TableauNode",
    "TableauProofTree",
    "TableauProofResult",
    "TableauProver",
    "prove_tableau",
]

class Sign(StrEnum):
    TRUE = "T"
    FALSE = "F"

@dataclass(frozen=True)
class SignedFormula:
    sign: Sign
    formula: Formula
    world: World
    def to_string(self, notation: str = "infix") -> str: ...

@dataclass
class TableauNode:
    id: int
    signed_formula: SignedFormula | None = None
    rule: str = ""
    world: World | None = None
    children: list[TableauNode] = field(default_factory=list)
    is_closed: bool = False
    clash_details: str | None = None
    def is_leaf(self) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self, prefix: str = "", is_last: bool = True) -> str: ...

class TableauProofTree:
    root: TableauNode
    def __init__(self, root: TableauNode) -> None: ...
    def is_closed(self) -> bool: ...
    def get_depth(self) -> int: ...
    def get_size(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...
    def to_latex(self) -> str: ...

@dataclass
class TableauProofResult:
    """What a proof attempt gives: whether the target is valid, the tableau, the countermodel read off an
    open branch (None when valid or when a bound cut the search off), the target and the premises.

    is_valid false with a countermodel is a decision, "not valid": the model forces the premises and
    not the target at its root world (a quantified formula, an equality or an atom with arguments is
    one more atom to it).  is_valid false without a countermodel means "unknown": max_depth or
    max_worlds cut a branch off before it was saturated.
    """
    is_valid: bool
    tree: TableauProofTree
    countermodel: ZelvikModel | None = None
    target: Formula | None = None
    premises: tuple[Formula, ...] = ()
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

@dataclass
class _BranchState:
    worlds: list[World] = field(default_factory=list)
    relations: dict[World, set[World]] = field(default_factory=dict)
    t_formulas: dict[World, set[Formula]] = field(default_factory=dict)
    f_formulas: dict[World, set[Formula]] = field(default_factory=dict)
    applied_rules: set[tuple[Any, ...]] = field(default_factory=set)
    def copy(self) -> _BranchState: ...
    def add_world(self, world: World) -> None: ...
    def add_relation(self, source: World, target: World) -> None: ...
    def add_t_formula(self, world: World, formula: Formula) -> None: ...
    def add_f_formula(self, world: World, formula: Formula) -> None: ...

class TableauProver:
    max_depth: int
    max_worlds: int
    _node_counter: int
    def __init__(self, max_depth: int = 100, max_worlds: int = 50) -> None: ...
    def _next_node_id(self) -> int: ...
    def _check_clash(self, state: _BranchState) -> tuple[World, Formula, str] | None: ...
    def _extract_countermodel(self, state: _BranchState) -> ZelvikModel: ...
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TableauProofResult: ...
    def _expand_branch(
        self, state: _BranchState, node: TableauNode, depth: int
    ) -> tuple[bool, _BranchState | None]: ...
    def is_valid(self, target: Formula, premises: list[Formula] | None = None) -> bool: ...
    def countermodel(self, target: Formula, premises: list[Formula] | None = None) -> ZelvikModel | None: ...

def prove_tableau(
    formula: Formula, premises: list[Formula] | None = None, max_depth: int = 100, max_worlds: int = 50
) -> TableauProofResult: ...
