"""Classical first-order resolution engine."""

from collections.abc import Iterable

from morvane.config import SolverConfig
# The core modules' own stubs give these their precise types; without them they read as Any.
from morvane.core.ast import Formula  # type: ignore[import-not-found, unused-ignore]
from morvane.core.signature import Signature  # type: ignore[import-not-found, unused-ignore]
from morvane.prover.proof import ProofDAG as ProofDAG

__all__ = [
    "TheoremProver",
    "EngineError",
    "ProofNotFoundError",
    "SaturationError",
    "ResourceLimitError",
    "UnsupportedFormulaError",
]

class EngineError(Exception): ...
class ProofNotFoundError(EngineError): ...
class SaturationError(ProofNotFoundError): ...
class ResourceLimitError(ProofNotFoundError): ...
class UnsupportedFormulaError(EngineError): ...

class TheoremProver:
    signature: Signature | None
    config: SolverConfig | None
    def __init__(self, signature: Signature | None = None, config: SolverConfig | None = None) -> None: ...
    def prove(
        self,
        target: Formula,
        premises: Iterable[Formula] | None = None,
        max_steps: int | None = None,
        timeout_sec: float | None = None,
    ) -> ProofDAG: ...
