"""The solver configuration and the engine's proof records."""
import dataclasses

import pytest

from morvane.config import SolverConfig
from morvane.prover.proof import ProofDAG, ProofStep


def test_solver_config_defaults_and_keywords():
    assert SolverConfig() == SolverConfig(prover_max_steps=1000, prover_timeout_sec=10.0)
    c = SolverConfig(prover_max_steps=5, prover_timeout_sec=0.5)
    assert (c.prover_max_steps, c.prover_timeout_sec) == (5, 0.5)
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.prover_max_steps = 6


def test_proof_step_and_dag_render():
    steps = (ProofStep(1, "axiom", (), "P(a)"), ProofStep(2, "negated_goal", (), "~P(a)"),
             ProofStep(3, "resolution", (2, 1), "$false"))
    dag = ProofDAG(steps=steps, root=3)
    assert len(dag.steps) == 3 and dag.root == 3
    assert steps[2].to_string() == str(steps[2]) == "[3] $false (resolution from 2, 1)"
    assert steps[0].to_dict() == {"id": 1, "rule": "axiom", "parents": [], "clause": "P(a)"}
    assert ProofDAG().steps == () and ProofDAG().root is None
    assert ProofDAG().to_string() == "=== Resolution Refutation (0 steps) ==="
