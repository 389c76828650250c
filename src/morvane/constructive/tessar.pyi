"""The matrix prover for intuitionistic propositional logic."""

from dataclasses import dataclass
from typing import Any

from morvane.constructive.matrix import Connection as Connection
from morvane.constructive.matrix import FormulaTree as FormulaTree
from morvane.constructive.matrix import Position as Position
from morvane.constructive.matrix import PositionType as PositionType
from morvane.constructive.prefix import Prefix as Prefix
from morvane.constructive.prefix import PrefixConstant as PrefixConstant
from morvane.constructive.prefix import PrefixSubstitution as PrefixSubstitution
from morvane.constructive.prefix import PrefixSymbol as PrefixSymbol
from morvane.constructive.prefix import PrefixVariable as PrefixVariable
from morvane.constructive.prefix import is_admissible as is_admissible
from morvane.constructive.prefix import unify_prefixes as unify_prefixes
from morvane.core.ast import Formula  # type: ignore[import-not-found]

__all__ = ["PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution", "unify_prefixes",
           "is_admissible", "PositionType", "Position", "FormulaTree", "Connection", "TessarProofResult",
           "TessarProver", "prove_tessar"]

@dataclass
class TessarProofResult:
    is_valid: bool
    tree: FormulaTree
    connections: tuple[Connection, ...]
    substitution: PrefixSubstitution
    multiplicity: int
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

class TessarProver:
    max_multiplicity: int
    def __init__(self, max_multiplicity: int = 3) -> None: ...
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TessarProofResult | None:
        """A proof of `target` from `premises` (a list or None) by a spanning mating whose prefixes unify
        admissibly, at the first multiplicity that has one, or None.

        None means "no proof found at multiplicities 1 to max_multiplicity": ~~(P | ~P) is None at 1
        and proved at 2.  The search has no step or time bound.  Where verum occurs anywhere (_top,
        q => _top, (_top => q) => q), a valid formula may get None at every multiplicity.

        MemoryError when a tree or its paths would not fit.
        """
    def _find_connections_in_path(self, path: list[Position]) -> list[Connection]: ...
    def _search_mating(self, tree: FormulaTree, remaining_paths: list[list[Position]],
                       current_connections: list[Connection],
                       current_subst: PrefixSubstitution) -> tuple[list[Connection], PrefixSubstitution] | None: ...

def prove_tessar(formula: Formula, premises: list[Formula] | None = None,
                 max_multiplicity: int = 3) -> TessarProofResult | None:
    """Proves `formula` from `premises` (a list or None) by the matrix method with multiplicities
    up to `max_multiplicity`: a TessarProofResult, or None.

    None means "no proof found at multiplicities 1 to max_multiplicity": ~~(P | ~P) is None at 1
    and proved at 2.  The search has no step or time bound.  Where verum occurs anywhere (_top,
    q => _top, (_top => q) => q), a valid formula may get None at every multiplicity.
    """
