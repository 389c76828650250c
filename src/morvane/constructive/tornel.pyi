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
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TornelProofTree | None:
        """A TornelProofTree deriving `target` from `premises` (a list of formulas or None), both
        normalised first, or None when there is no derivation.

        None is a decision, "not valid", unless verum stands inside the left side of an implication
        (a negation and both sides of an equivalence count) in the target or a premise, as in
        (_top => q) => q: there it only means "no proof found".  The search has no bound; a quantified
        formula, an equality or an atom with arguments is one more atom to it.

        Raises TypeError when `premises` is neither a list nor None, RecursionError when the formulas
        are too deep, MemoryError when the search does not fit in memory.
        """
    def is_provable(self, target: Formula, premises: list[Formula] | None = None) -> bool: ...
    def _search(self, seq: Sequent) -> TornelProofNode | None: ...

def prove_tornel(formula: Formula, premises: list[Formula] | None = None) -> TornelProofTree | None:
    """TornelProver().prove(target=formula, premises=premises): a TornelProofTree, or None when there
    is no derivation.

    None is a decision, "not valid", unless verum stands inside the left side of an implication
    (a negation and both sides of an equivalence count) in the target or a premise, as in
    (_top => q) => q: there it only means "no proof found".  The search has no bound; a quantified
    formula, an equality or an atom with arguments is one more atom to it.
    """
