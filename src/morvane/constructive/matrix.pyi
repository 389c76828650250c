"""Positions, position types, connections, the polarised formula tree and its paths."""

import enum
from dataclasses import dataclass

from morvane.constructive.prefix import Prefix, PrefixConstant, PrefixSymbol, PrefixVariable
from morvane.core.ast import Formula  # type: ignore[import-not-found]

__all__ = ["PositionType", "Position", "FormulaTree", "Connection"]

class PositionType(str, enum.Enum):
    def __new__(cls, value: str) -> PositionType: ...
    ALPHA = "ALPHA"
    BETA = "BETA"
    PHI = "PHI"
    PSI = "PSI"
    ATOM = "ATOM"

@dataclass(eq=False)
class Position:
    id: int
    formula: Formula
    polarity: int
    pos_type: PositionType
    prefix: Prefix
    parent: Position | None = None
    children: tuple[Position, ...] = ()
    symbol: PrefixSymbol | None = None
    def is_leaf(self) -> bool: ...
    def to_string(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...

class FormulaTree:
    target: Formula
    premises: tuple[Formula, ...]
    multiplicity: int
    positions: list[Position]
    leaves: list[Position]
    tree_order: dict[PrefixSymbol, set[PrefixSymbol]]
    root: Position
    def __init__(self, target: Formula, premises: list[Formula] | None = None, multiplicity: int = 1) -> None: ...
    def _next_id(self) -> int: ...
    def _next_constant(self) -> PrefixConstant: ...
    def _next_variable(self) -> PrefixVariable: ...
    def _add_tree_symbol(self, sym: PrefixSymbol) -> None: ...
    def _add_order_edge(self, parent: PrefixSymbol, child: PrefixSymbol) -> None: ...
    def _decompose(self, f: Formula, polarity: int, prefix: Prefix, parent: Position | None) -> Position: ...
    def get_paths(self) -> list[list[Position]]: ...

@dataclass(frozen=True)
class Connection:
    positive: Position
    negative: Position
    def to_string(self) -> str: ...
