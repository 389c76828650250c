"""Checks the sequent prover's proofs on many random formulas.

Every formula (with random premises) is proved by `prove_tornel` and by the
plain-Python rendering of the search (tests/support/tornel_reference.py):
both must return None together, or equal proof trees with equal renderings.
Most formulas are plain (no verum), where the native prover decides by SAT
solving; some hold verum, where it keeps the search's own answers.

    python bench/random_proofs.py [--count 10000] [--seed 1] [--leaves 9]
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from morvane.constructive.common import FALSUM, VERUM  # noqa: E402
from morvane.constructive.tornel import prove_tornel  # noqa: E402
from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp  # noqa: E402
from tornel_reference import prove_reference  # noqa: E402

ATOMS = [PredicateApp(name, 0, ()) for name in ("p", "q", "r", "s")]


def random_formula(rng: random.Random, leaves: int, verum: bool):
    if leaves <= 1:
        pick = rng.random()
        if pick < 0.1:
            return FALSUM
        if verum and pick < 0.18:
            return VERUM
        return rng.choice(ATOMS)
    kind = rng.choices(("not", "and", "or", "imp", "iff"), weights=(2, 3, 3, 5, 1))[0]
    if kind == "not":
        return Not(random_formula(rng, leaves, verum))
    left = rng.randint(1, leaves - 1)
    cls = {"and": And, "or": Or, "imp": Implies, "iff": Iff}[kind]
    return cls(random_formula(rng, left, verum), random_formula(rng, leaves - left, verum))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--leaves", type=int, default=9, help="most leaves of the target")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    proved = refuted = with_verum = 0
    native_time = reference_time = 0.0
    for i in range(args.count):
        verum = rng.random() < 0.15
        target = random_formula(rng, rng.randint(1, args.leaves), verum)
        premises = [random_formula(rng, rng.randint(1, 5), verum) for _ in range(rng.randint(0, 3))]
        start = time.perf_counter()
        ours = prove_tornel(target, premises)
        native_time += time.perf_counter() - start
        start = time.perf_counter()
        theirs = prove_reference(target, premises)
        reference_time += time.perf_counter() - start
        with_verum += verum
        if (ours is None) != (theirs is None) or (
                ours is not None and (ours.root != theirs.root or ours.to_ascii() != theirs.to_ascii())):
            print(f"MISMATCH at formula {i}: target {target!r} premises {premises!r}")
            print("native:", "None" if ours is None else "\n" + ours.to_ascii())
            print("reference:", "None" if theirs is None else "\n" + theirs.to_ascii())
            return 1
        if ours is None:
            refuted += 1
        else:
            proved += 1
    print(f"{args.count} formulas ({with_verum} with verum): {proved} proved, {refuted} not; "
          f"every proof identical to the reference's")
    print(f"time: native {native_time:.2f} s, reference {reference_time:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
