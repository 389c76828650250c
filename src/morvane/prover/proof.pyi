"""Proof objects of the classical first-order engine."""

from dataclasses import dataclass
from typing import Any

__all__ = ["ProofStep", "ProofDAG"]

@dataclass(frozen=True)
class ProofStep:
    id: int
    rule: str
    parents: tuple[int, ...]
    clause: str
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

@dataclass(frozen=True)
class ProofDAG:
    steps: tuple[ProofStep, ...] = ()
    root: int | None = None
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...
