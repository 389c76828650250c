"""Random formulas through the tableau prover and the sequent prover.

Each formula comes with none to three random premises; falsum and verum
occur among the leaves.  Every proof of the tableau prover must be one the
sequent prover finds too, except where verum stands on the left of an
implication (the sequent calculus as given does not take verum apart
there); every countermodel must force the premises and not the formula at
its root world (checked here once more, by the forcing relation), and the
sequent prover must find no proof then.  Prints the counts and every
disagreement; exits non-zero on one.

    python bench/random_tableau.py [--count 10000] [--seed 1] [--atoms 3] [--size 7]
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from morvane.constructive.tableau import prove_tableau  # noqa: E402
from morvane.constructive.tornel import prove_tornel  # noqa: E402
from morvane.core.ast import PredicateApp  # noqa: E402

from propositional import random_formula, verum_on_the_left  # noqa: E402
from tableau_reference import _is_countermodel  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--atoms", type=int, default=3)
    ap.add_argument("--size", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    atoms = [PredicateApp(f"p{i}", 0, ()) for i in range(args.atoms)]
    counts = dict.fromkeys(["proved", "refuted", "unknown", "unknown, sequent proof", "too large",
                            "with premises", "verum differs", "disagreements"], 0)
    start = time.perf_counter()
    for _ in range(args.count):
        f = random_formula(rng, atoms, rng.randint(1, args.size))
        premises = [random_formula(rng, atoms, rng.randint(1, args.size)) for _ in range(rng.choice([0, 0, 1, 2, 3]))]
        counts["with premises"] += bool(premises)
        try:
            r = prove_tableau(f, premises)
        except MemoryError:
            counts["too large"] += 1
            continue
        sequent = prove_tornel(f, premises) is not None
        model = r.countermodel
        problem = None
        if r.is_valid:
            counts["proved"] += 1
            if not sequent:
                if any(verum_on_the_left(g) for g in [f, *premises]):
                    counts["verum differs"] += 1
                else:
                    problem = "a tableau proof the sequent prover does not find"
        elif model is not None:
            counts["refuted"] += 1
            if not _is_countermodel(model, f, premises, model.worlds[0]):
                problem = "a countermodel that does not falsify the formula"
            elif sequent:
                problem = "a countermodel of a formula the sequent prover proves"
        else:
            counts["unknown"] += 1
            counts["unknown, sequent proof"] += sequent
        if problem:
            counts["disagreements"] += 1
            print(f"DISAGREEMENT ({problem}): {f} from {premises}")
    elapsed = time.perf_counter() - start
    print(f"{args.count} formulas ({counts['with premises']} with premises) in {elapsed:.1f} s: "
          f"{counts['proved']} proved ({counts['verum differs']} of them not by the sequent prover: verum on the "
          f"left of an implication), {counts['refuted']} refuted with a countermodel, {counts['unknown']} unknown "
          f"(a bound reached; {counts['unknown, sequent proof']} of them proved by the sequent prover), "
          f"{counts['too large']} with a tableau too large; {counts['disagreements']} disagreements")
    return 1 if counts["disagreements"] else 0


if __name__ == "__main__":
    sys.exit(main())
