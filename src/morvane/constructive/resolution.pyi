"""Resolution provers for intuitionistic propositional logic: prefixed resolution and the relational translation."""

from dataclasses import dataclass
from typing import Any

from morvane.constructive.matrix import FormulaTree
from morvane.constructive.prefix import Prefix, PrefixConstant, PrefixSubstitution, PrefixVariable
from morvane.core.ast import Formula, Term  # type: ignore[import-not-found]
from morvane.prover.proof import ProofDAG  # type: ignore[import-not-found]

__all__ = ["PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
           "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause", "PrefixedResolutionProver",
           "prove_prefixed_resolution", "translate_ipc_to_fol", "get_frame_axioms", "TranslationResolutionResult",
           "TranslationResolutionProver", "prove_translation_resolution", "ConstructiveResolutionProver",
           "prove_resolution"]

@dataclass(frozen=True, slots=True)
class PrefixedLiteral:
    prefix: Prefix
    polarity: int
    atom: Formula
    def negate(self) -> PrefixedLiteral: ...
    def substitute(self, subst: PrefixSubstitution) -> PrefixedLiteral: ...
    def variables(self) -> set[PrefixVariable]: ...
    def constants(self) -> set[PrefixConstant]: ...
    def to_string(self) -> str: ...

class _ClauseBase: ...

@dataclass(frozen=True, slots=True)
class PrefixedClause(_ClauseBase):
    literals: frozenset[PrefixedLiteral] = ...
    def __len__(self) -> int: ...
    def is_empty(self) -> bool: ...
    def substitute(self, subst: PrefixSubstitution) -> PrefixedClause: ...
    def variables(self) -> set[PrefixVariable]: ...
    def constants(self) -> set[PrefixConstant]: ...
    def to_string(self) -> str: ...

@dataclass(frozen=True)
class PrefixedResolutionStep:
    id: str
    rule_name: str
    premise_ids: tuple[str, ...]
    clause: PrefixedClause
    substitution: PrefixSubstitution = ...
    parent_literals: tuple[PrefixedLiteral, PrefixedLiteral] | None = None
    def to_dict(self) -> dict[str, Any]: ...

@dataclass
class PrefixedResolutionProofResult:
    is_valid: bool
    target: Formula
    premises: tuple[Formula, ...]
    steps: tuple[PrefixedResolutionStep, ...]
    empty_clause_id: str | None
    substitution: PrefixSubstitution
    multiplicity: int
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

def clausify_prefixed(target: Formula, premises: list[Formula] | None = None,
                      multiplicity: int = 1) -> tuple[list[PrefixedClause], FormulaTree]: ...
def resolve_prefixed_clauses(
    c1: PrefixedClause, c2: PrefixedClause, subst: PrefixSubstitution | None = None, tree: FormulaTree | None = None
) -> list[tuple[PrefixedClause, PrefixSubstitution, PrefixedLiteral, PrefixedLiteral]]: ...
def factor_prefixed_clause(
    clause: PrefixedClause, subst: PrefixSubstitution | None = None, tree: FormulaTree | None = None
) -> list[tuple[PrefixedClause, PrefixSubstitution, PrefixedLiteral, PrefixedLiteral]]: ...

class PrefixedResolutionProver:
    max_multiplicity: int
    max_steps: int
    def __init__(self, max_multiplicity: int = 3, max_steps: int = 1000) -> None: ...
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> PrefixedResolutionProofResult | None: ...
    def _search_refutation(self, target: Formula, premises: tuple[Formula, ...],
                           initial_clauses: list[PrefixedClause], tree: FormulaTree,
                           multiplicity: int) -> PrefixedResolutionProofResult | None: ...

def prove_prefixed_resolution(formula: Formula, premises: list[Formula] | None = None, max_multiplicity: int = 3,
                              max_steps: int = 1000) -> PrefixedResolutionProofResult | None: ...
def translate_ipc_to_fol(formula: Formula, world_term: Term | None = None,
                         var_counter: list[int] | None = None) -> Formula: ...
def get_frame_axioms(atomic_predicates: set[str]) -> list[Formula]: ...
def _extract_predicate_names(formula: Formula) -> set[str]: ...

@dataclass
class TranslationResolutionResult:
    is_valid: bool
    target_ipc: Formula
    premises_ipc: tuple[Formula, ...]
    target_fol: Formula
    premises_fol: tuple[Formula, ...]
    frame_axioms: tuple[Formula, ...]
    proof_dag: ProofDAG | None
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

class TranslationResolutionProver:
    max_steps: int
    timeout_sec: float
    def __init__(self, max_steps: int = 1000, timeout_sec: float = 10.0) -> None: ...
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TranslationResolutionResult | None: ...

def prove_translation_resolution(formula: Formula, premises: list[Formula] | None = None, max_steps: int = 1000,
                                 timeout_sec: float = 10.0) -> TranslationResolutionResult | None: ...

class ConstructiveResolutionProver:
    method: str
    max_multiplicity: int
    max_steps: int
    timeout_sec: float
    def __init__(self, method: str = "prefixed", max_multiplicity: int = 3, max_steps: int = 1000,
                 timeout_sec: float = 10.0) -> None: ...
    def prove(self, target: Formula,
              premises: list[Formula] | None = None) -> PrefixedResolutionProofResult | TranslationResolutionResult | None: ...

def prove_resolution(formula: Formula, premises: list[Formula] | None = None, method: str = "prefixed",
                     max_multiplicity: int = 3, max_steps: int = 1000,
                     timeout_sec: float = 10.0) -> PrefixedResolutionProofResult | TranslationResolutionResult | None: ...
