"""How soon the tableau prover answers Ctrl-C.

A child process runs a long expansion (the pigeonhole problem with a large
depth bound); the parent sends it SIGINT after a random delay, and the child
reports when the KeyboardInterrupt reached Python.  Both read the same
system-wide monotonic clock.  Prints the latencies: the figure to read is the
largest.  With `--large N` the child proves instead the theorem of
exponential_proofs(N) (some 10 * 2^N nodes, all made into objects) and the
signal comes up to `--late` seconds in, in the expansion or while the nodes
become objects.

    python bench/interrupt_tableau.py [--runs 20] [--holes 5] [--large N --late S]
"""

from __future__ import annotations

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import sys, time
sys.path.insert(0, {support!r})
from propositional import exponential_proofs, pigeonhole
from morvane.constructive.tableau import prove_tableau
target, premises = {problem}
print("ready", flush=True)
try:
    prove_tableau(target, premises, max_depth={depth})
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
except MemoryError:
    print("too large", flush=True)
"""


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--holes", type=int, default=5)
    ap.add_argument("--large", type=int, default=None)
    ap.add_argument("--late", type=float, default=3.0)
    args = ap.parse_args()
    support = os.path.join(HERE, "..", "tests", "support")
    if args.large is None:
        code = CHILD.format(support=support, problem=f"pigeonhole({args.holes})", depth=10**6)
        delays = (0.01, 0.15)
    else:
        code = CHILD.format(support=support, problem=f"exponential_proofs({args.large})", depth=100)
        delays = (0.01, args.late)
    rng = random.Random(1)
    latencies, missed = [], 0
    for _ in range(args.runs):
        proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(rng.uniform(*delays))
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        line = proc.stdout.readline().split()
        proc.wait()
        if line and line[0] == "interrupted":
            latencies.append(float(line[1]) - sent)
        else:
            missed += 1
    if latencies:
        ms = sorted(1000 * x for x in latencies)
        print(f"{len(ms)} interruptions: median {statistics.median(ms):.2f} ms, largest {ms[-1]:.2f} ms "
              f"({missed} runs ended before the signal)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
