"""The bounds of the classical first-order engine."""

from dataclasses import dataclass

__all__ = ["SolverConfig"]

@dataclass(frozen=True)
class SolverConfig:
    """Search bounds handed to the classical engine."""

    prover_max_steps: int = 1000
    prover_timeout_sec: float = 10.0
