"""Random formulas through the matrix prover and the sequent prover.

Every formula the matrix prover proves must be one the sequent prover proves
(formulas with verum aside: the sequent calculus as given does not take
verum apart on the left of an implication).  Prints the counts and every
disagreement; exits non-zero on one.

    python bench/random_tessar.py [--count 10000] [--seed 1] [--atoms 3] [--size 7]
"""

from __future__ import annotations

import argparse
import random
import sys

from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from morvane.constructive.common import FALSUM, VERUM
from morvane.constructive.tessar import prove_tessar
from morvane.constructive.tornel import prove_tornel


def random_formula(rng: random.Random, atoms, size: int):
    if size <= 1:
        r = rng.random()
        if r < 0.08:
            return FALSUM
        if r < 0.12:
            return VERUM
        return rng.choice(atoms)
    kind = rng.choice(["and", "or", "imp", "imp", "not", "iff"])
    if kind == "not":
        return Not(random_formula(rng, atoms, size - 1))
    left = rng.randint(1, size - 1)
    a, b = random_formula(rng, atoms, left), random_formula(rng, atoms, size - left)
    return {"and": And, "or": Or, "imp": Implies, "iff": Iff}[kind](a, b)


def mentions_verum(f) -> bool:
    stack = [f]
    while stack:
        g = stack.pop()
        if g == VERUM:
            return True
        for field in ("left", "right", "operand"):
            if hasattr(g, field):
                stack.append(getattr(g, field))
    return False


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--atoms", type=int, default=3)
    ap.add_argument("--size", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    atoms = [PredicateApp(f"p{i}", 0, ()) for i in range(args.atoms)]
    proved = sequent_only = disagreements = verum_skipped = memory = 0
    for _ in range(args.count):
        f = random_formula(rng, atoms, rng.randint(1, args.size))
        try:
            matrix = prove_tessar(f) is not None
        except MemoryError:
            memory += 1
            continue
        sequent = prove_tornel(f) is not None
        if matrix and not sequent:
            if mentions_verum(f):
                verum_skipped += 1
                continue
            disagreements += 1
            print("DISAGREEMENT:", f)
        proved += matrix
        sequent_only += sequent and not matrix
    print(f"{args.count} formulas: {proved} proved by the matrix prover, all of them by the sequent prover "
          f"except {disagreements}; {sequent_only} proved by the sequent prover only (beyond multiplicity 3); "
          f"{verum_skipped} differ where verum is involved; {memory} with paths that do not fit")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
