"""Sequent prover for intuitionistic propositional logic (the contraction-free calculus G4ip)."""

from dataclasses import dataclass

from morvane.constructive.common import (
    FALSUM as FALSUM,
    VERUM as VERUM,
    _formula_weight as _formula_weight,
    _is_atomic as _is_atomic,
    _is_falsum as _is_falsum,
    _is_verum as _is_verum,
    normalize_formula as normalize_formula,
)
from morvane.core.ast import Formula  # type: ignore[import-not-found]  # until morvane.core.ast has its stub

__all__ = [
    "FALSUM",
    "VERUM",
    "_is_falsum",
    "_is_verum",
    "_is_atomic",
    "normalize_formula",
    "_formula_weight",
    "Sequent",
    "TornelProofNode",
    "TornelProofTree",
    "TornelProver",
    "prove_tornel",
]

@dataclass(frozen=True)
class Sequent:
    antecedents: tuple[Formula, ...] = ()
    succedent: Formula = ...
    def __post_init__(self) -> None: ...
    def to_string(self, notation: str = "infix") -> str: ...

@dataclass(frozen=True)
class TornelProofNode:
    sequent: Sequent
    rule: str
    premises: tuple[TornelProofNode, ...] = ()
    def to_dict(self) -> dict[str, object]: ...

class TornelProofTree:
    root: TornelProofNode
    def __init__(self, root: TornelProofNode) -> None: ...
    @property
    def depth(self) -> int: ...
    @property
    def size(self) -> int: ...
    def is_valid(self) -> bool: ...
    def to_ascii(self) -> str: ...
    def to_latex(self) -> str: ...
    def to_dict(self) -> dict[str, object]: ...

class TornelProver:
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TornelProofTree | None: ...
    def is_provable(self, target: Formula, premises: list[Formula] | None = None) -> bool: ...
    def _search(self, seq: Sequent) -> TornelProofNode | None: ...

def prove_tornel(formula: Formula, premises: list[Formula] | None = None) -> TornelProofTree | None: ...
