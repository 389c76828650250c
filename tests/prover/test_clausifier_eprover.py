"""The clausal form against a real prover: a formula and its clause set are
satisfiable together or not at all.  E decides both; where it decides both
within its time limit, the answers must agree."""
import random
from concurrent.futures import ThreadPoolExecutor

import pytest

from clausifier_cases import IMPLEMENTATIONS, C  # noqa: F401  (C is a fixture)
from random_formulas import random_formula, random_theory
import tptp_fol

pytestmark = pytest.mark.skipif(tptp_fol.eprover_path() is None, reason="the prover E (eprover) is not installed")

DECIDED = {"Satisfiable", "Unsatisfiable"}
CASES = 300


def _cases():
    """Half of them any small closed formulas (mostly satisfiable), half of
    them conjunctions of a few over few predicates (about as often
    unsatisfiable as not)."""
    rng = random.Random(2024)
    cases = [random_formula(rng, size=rng.randrange(1, 11), pool=3) for _ in range(CASES // 2)]
    cases += [random_theory(rng, conjuncts=rng.randrange(3, 9), size=rng.randrange(2, 6))
              for _ in range(CASES - len(cases))]
    return cases


def test_clause_sets_are_equisatisfiable(C):
    problems = []
    for f in _cases():
        C.reset_skolem_counters()
        problems.append((f, tptp_fol.fof_problem(f), tptp_fol.cnf_problem(C.to_cnf(f))))
    with ThreadPoolExecutor(max_workers=4) as pool:
        answers = list(pool.map(lambda p: (tptp_fol.decide(p[1]), tptp_fol.decide(p[2])), problems))
    both = 0
    for (f, fof, cnf), (a, b) in zip(problems, answers):
        if a in DECIDED and b in DECIDED:
            both += 1
            assert a == b, f"{f!r}\n{fof}\n{cnf}"
    # Small formulas: E decides nearly all of them.
    assert both >= CASES * 0.9
    unsat = sum(a == "Unsatisfiable" for a, _ in answers)
    assert CASES * 0.15 <= unsat <= CASES * 0.85
