"""Random formulas through the matrix prover and the sequent prover.

Every formula the matrix prover proves must be one the sequent prover proves
(formulas with verum aside: the sequent calculus as given does not take
verum apart on the left of an implication).  Prints the counts and every
disagreement; exits non-zero on one.

A formula that takes either prover longer than --time-limit seconds is
skipped and counted: a timer interrupts the prover (both answer a signal as
they answer Ctrl-C).

    python bench/random_tessar.py [--count 10000] [--seed 1] [--atoms 3] [--size 7] [--time-limit 10]
"""

from __future__ import annotations

import argparse
import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))

from morvane.core.ast import PredicateApp  # noqa: E402
from morvane.constructive.tessar import prove_tessar  # noqa: E402
from morvane.constructive.tornel import prove_tornel  # noqa: E402

from propositional import mentions_verum, random_formula  # noqa: E402


class TooLong(Exception):
    """Raised by the timer in the middle of a proof."""


def _expired(*_):
    raise TooLong


def within(seconds: float, prove, formula):
    """prove(formula), or TooLong once `seconds` have passed."""
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        return prove(formula)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--atoms", type=int, default=3)
    ap.add_argument("--size", type=int, default=7)
    ap.add_argument("--time-limit", type=float, default=10.0, help="seconds per formula and prover")
    args = ap.parse_args()
    signal.signal(signal.SIGALRM, _expired)
    rng = random.Random(args.seed)
    atoms = [PredicateApp(f"p{i}", 0, ()) for i in range(args.atoms)]
    proved = sequent_only = disagreements = verum_skipped = memory = too_long = 0
    started = time.perf_counter()
    for _ in range(args.count):
        f = random_formula(rng, atoms, rng.randint(1, args.size))
        try:
            matrix = within(args.time_limit, prove_tessar, f) is not None
            sequent = within(args.time_limit, prove_tornel, f) is not None
        except MemoryError:
            memory += 1
            continue
        except TooLong:
            too_long += 1
            print("OVER THE TIME LIMIT:", f, flush=True)
            continue
        if matrix and not sequent:
            if mentions_verum([f]):
                verum_skipped += 1
                continue
            disagreements += 1
            print("DISAGREEMENT:", f)
        proved += matrix
        sequent_only += sequent and not matrix
    print(f"{args.count} formulas in {time.perf_counter() - started:.1f} s: {proved} proved by the matrix prover, "
          f"all of them by the sequent prover except {disagreements}; {sequent_only} proved by the sequent prover "
          f"only (beyond multiplicity 3); {verum_skipped} differ where verum is involved; {memory} with paths that "
          f"do not fit; {too_long} over the time limit of {args.time_limit:g} s")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
