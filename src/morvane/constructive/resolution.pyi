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
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> PrefixedResolutionProofResult | None:
        """A prefixed resolution proof of `target` from `premises` (None or an iterable), at the first
        multiplicity whose clauses one admissible substitution closes, or None.

        None means "no proof found at multiplicities 1 to max_multiplicity": ~~(P | ~P) is None at 1
        and proved at 2.  The search has no step or time bound (max_steps is kept, not consulted).  Where
        verum occurs anywhere (_top, q => _top, (_top => q) => q), a valid formula may get None at every
        multiplicity.
        """
    def _search_refutation(self, target: Formula, premises: tuple[Formula, ...],
                           initial_clauses: list[PrefixedClause], tree: FormulaTree,
                           multiplicity: int) -> PrefixedResolutionProofResult | None: ...

def prove_prefixed_resolution(formula: Formula, premises: list[Formula] | None = None, max_multiplicity: int = 3,
                              max_steps: int = 1000) -> PrefixedResolutionProofResult | None:
    """Proves `formula` from `premises` (a list or None) by prefixed resolution: a
    PrefixedResolutionProofResult, or None.

    None means "no proof found at multiplicities 1 to max_multiplicity": ~~(P | ~P) is None at 1
    and proved at 2.  The search has no step or time bound (max_steps is kept, not consulted).  Where
    verum occurs anywhere (_top, q => _top, (_top => q) => q), a valid formula may get None at every
    multiplicity.
    """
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
    def prove(self, target: Formula, premises: list[Formula] | None = None) -> TranslationResolutionResult | None:
        """A proof of `target` from `premises` through the relational translation and the classical
        engine, or None.

        None means "no proof found": the classical engine stopped at max_steps given clauses or after
        timeout_sec seconds, or failed otherwise (every error of the engine counts, running out of memory
        included).  It is also None for input that is not propositional (quantifiers, equalities, atoms
        with arguments; the engine is not called), and for a formula that needs a proposition named "R" to
        persist to a later world, as R => (P => R): "R" names the accessibility relation and gets no
        monotonicity axiom.
        """

def prove_translation_resolution(formula: Formula, premises: list[Formula] | None = None, max_steps: int = 1000,
                                 timeout_sec: float = 10.0) -> TranslationResolutionResult | None:
    """Proves `formula` from `premises` (a list or None) through the relational translation: a
    TranslationResolutionResult, or None.

    None means "no proof found": the classical engine stopped at max_steps given clauses or after
    timeout_sec seconds, or failed otherwise (every error of the engine counts, running out of memory
    included).  It is also None for input that is not propositional (quantifiers, equalities, atoms
    with arguments; the engine is not called), and for a formula that needs a proposition named "R" to
    persist to a later world, as R => (P => R): "R" names the accessibility relation and gets no
    monotonicity axiom.
    """

class ConstructiveResolutionProver:
    method: str
    max_multiplicity: int
    max_steps: int
    timeout_sec: float
    def __init__(self, method: str = "prefixed", max_multiplicity: int = 3, max_steps: int = 1000,
                 timeout_sec: float = 10.0) -> None: ...
    def prove(self, target: Formula,
              premises: list[Formula] | None = None) -> PrefixedResolutionProofResult | TranslationResolutionResult | None:
        """A proof of `target` from `premises` by the prover's method (auto: prefixed, then
        translation), or None.

        None means that the method found no proof within its bounds.  "prefixed": none at multiplicities
        1 to max_multiplicity (no step or time bound; where verum occurs, maybe at none).  "translation":
        none from the classical engine within max_steps given clauses and timeout_sec seconds, and None
        for input that is not propositional or that needs a proposition named "R" to persist, as
        R => (P => R).  "auto": neither; it runs the prefixed prover and, only after its None, the
        translation prover.

        ValueError for an unknown method.
        """

def prove_resolution(formula: Formula, premises: list[Formula] | None = None, method: str = "prefixed",
                     max_multiplicity: int = 3, max_steps: int = 1000,
                     timeout_sec: float = 10.0) -> PrefixedResolutionProofResult | TranslationResolutionResult | None:
    """Proves `formula` from `premises` (a list or None) by the named method ("prefixed",
    "translation" or "auto"), or returns None.

    None means that the method found no proof within its bounds.  "prefixed": none at multiplicities
    1 to max_multiplicity (no step or time bound; where verum occurs, maybe at none).  "translation":
    none from the classical engine within max_steps given clauses and timeout_sec seconds, and None
    for input that is not propositional or that needs a proposition named "R" to persist, as
    R => (P => R).  "auto": neither; it runs the prefixed prover and, only after its None, the
    translation prover.
    """
