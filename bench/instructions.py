"""Instruction counts of the hot paths, under callgrind.

Wall-clock times on a shared machine move with the load; instruction counts
do not (the same binary on the same input counts the same, whatever else
runs).  Each workload is a setup and a piece of work; the work's count is the
count of a process that runs setup and work, less that of a process that
runs the setup alone, so imports, parsing and building the inputs drop out.

    python bench/instructions.py [--only REGEX] [--json FILE]
    python bench/instructions.py --compare PYTHON_A PYTHON_B [--only REGEX]

`--compare` runs every workload with two interpreters (two virtual
environments with two builds of the package) and prints both counts and the
change.  Needs valgrind.
"""
from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The benchmark problems: $MORVANE_PROBLEMS, or shared/iltp-prop beside the checkout.
PROBLEMS = os.environ.get("MORVANE_PROBLEMS") or os.path.join(os.path.dirname(ROOT), "shared", "iltp-prop")
PATHS = f"import sys; sys.path[:0] = [{os.path.join(ROOT, 'tests', 'support')!r}, {HERE!r}]\n"


def problem(name):
    """Setup lines reading one benchmark problem into `goal` and `premises`."""
    folder = os.path.join(PROBLEMS, name[:3], name + ".p")
    return f"import tptp\n_p = tptp.read_problem({folder!r})\ngoal, premises = _p.goal, _p.premises\n"


RANDOM_PROPOSITIONAL = """
import random, propositional
_rng = random.Random(7)
formulas = [propositional.random_formula(_rng, [propositional.P, propositional.Q, propositional.R], {size})
            for _ in range({n})]
"""

# name -> (setup, work)
WORKLOADS = {
    "ast: build 200,000 nodes": (
        "import bench_ast\nfrom morvane.core import ast\n",
        "bench_ast.build(ast, 200_000)\n"),
    "visitors: print and measure 50,000 nodes": (
        "import bench_ast\nfrom morvane.core import ast\nfrom morvane.core.parser import to_string\n"
        "from morvane.core.ast import And\nfrom functools import reduce\n"
        "big = reduce(And, bench_ast.build(ast, 50_000))\n",
        "to_string(big); ast.formula_size(big); ast.free_variables(big)\n"),
    "tornel: SYJ201+1.004": (problem("SYJ201+1.004") + "from morvane.constructive.tornel import prove_tornel\n",
                             "assert prove_tornel(goal, premises) is not None\n"),
    "tornel: SYJ202+1.004": (problem("SYJ202+1.004") + "from morvane.constructive.tornel import prove_tornel\n",
                             "assert prove_tornel(goal, premises) is not None\n"),
    "tornel: 3,000 random formulas": (
        RANDOM_PROPOSITIONAL.format(n=3000, size=9) + "from morvane.constructive.tornel import prove_tornel\n",
        "[prove_tornel(f) for f in formulas]\n"),
    "tableau: 300 random formulas": (
        RANDOM_PROPOSITIONAL.format(n=300, size=9) + "from morvane.constructive.tableau import prove_tableau\n",
        "[prove_tableau(f) for f in formulas]\n"),
    "tessar: SYJ206+1.005": (problem("SYJ206+1.005") + "from morvane.constructive.tessar import prove_tessar\n",
                             "assert prove_tessar(goal, premises) is not None\n"),
    "tessar: 300 random formulas": (
        RANDOM_PROPOSITIONAL.format(n=300, size=5) + "from morvane.constructive.tessar import prove_tessar\n",
        "for f in formulas:\n    try: prove_tessar(f, max_multiplicity=2)\n    except MemoryError: pass\n"),
    "prefixed resolution: SYJ205+1.008": (
        problem("SYJ205+1.008") + "from morvane.constructive.resolution import prove_prefixed_resolution\n",
        "assert prove_prefixed_resolution(goal, premises) is not None\n"),
    "prefixed resolution: 100 random formulas": (
        RANDOM_PROPOSITIONAL.format(n=100, size=5) + "from morvane.constructive.resolution import prove_prefixed_resolution\n",
        "[prove_prefixed_resolution(f, max_multiplicity=2) for f in formulas]\n"),
    "translation + engine: SYJ202+1.004": (
        problem("SYJ202+1.004") + "from morvane.constructive.resolution import prove_translation_resolution\n",
        "assert prove_translation_resolution(goal, premises) is not None\n"),
    "engine: Pelletier problems": (
        "import pelletier\nfrom morvane.prover.engine import TheoremProver\n",
        "for _n, _prem, _goal in pelletier.PROBLEMS: TheoremProver().prove(_goal, _prem)\n"),
    "clausifier: to_cnf of 300 random formulas": (
        "import random, random_formulas\nfrom morvane.prover.clausifier import to_cnf\n"
        "_rng = random.Random(3)\nformulas = [random_formulas.random_formula(_rng, 10) for _ in range(300)]\n",
        "[to_cnf(f) for f in formulas]\n"),
    "substitutions: unify 2,000 pairs": (
        "import random, random_formulas\nfrom morvane.core.substitutions import unify_terms\n"
        "from morvane.core.ast import Variable\nfrom morvane.core.exceptions import UnificationError\n"
        "_rng = random.Random(5)\n_vs = [Variable(i) for i in range(4)]\n"
        "pairs = [(random_formulas.random_term(_rng, _vs, 3), random_formulas.random_term(_rng, _vs, 3))"
        " for _ in range(2000)]\n",
        "for _a, _b in pairs:\n    try: unify_terms(_a, _b)\n    except UnificationError: pass\n"),
    "prefix: unify 2,000 pairs of words": (
        "import random\nfrom morvane.constructive.prefix import Prefix, PrefixConstant, PrefixVariable, unify_prefixes\n"
        "_rng = random.Random(11)\n"
        "_syms = [PrefixConstant(f'c{i}') for i in range(3)] + [PrefixVariable(f'V{i}') for i in range(4)]\n"
        "_word = lambda: Prefix(tuple(_rng.choice(_syms) for _ in range(_rng.randint(1, 5))))\n"
        "pairs = [(_word(), _word()) for _ in range(2000)]\n",
        "for _a, _b in pairs: unify_prefixes(_a, _b)\n"),
    "matrix: trees and paths of 300 random formulas": (
        RANDOM_PROPOSITIONAL.format(n=300, size=5) + "from morvane.constructive.matrix import FormulaTree\n",
        "for f in formulas: FormulaTree(f, multiplicity=2); FormulaTree(f).get_paths()\n"),
    "parser and ast functions: 20,000 calls on small formulas": (
        "import random, random_formulas\nfrom morvane.core.parser import to_string\n"
        "from morvane.core.ast import free_variables, formula_depth\nfrom morvane.core.sorts import is_compatible, Ind\n"
        "_rng = random.Random(11)\nformulas = [random_formulas.random_formula(_rng, 3) for _ in range(5000)]\n",
        "for _f in formulas:\n    to_string(_f); to_string(_f, 'prefix'); free_variables(_f); formula_depth(_f)\n"
        "for _f in formulas:\n    is_compatible(Ind, Ind)\n"),
}


# One hash seed for every run: the order of sets and dictionaries of strings,
# and so the work on them, moves with it.
_ENV = dict(os.environ, PYTHONHASHSEED="0")


def count(python: str, code: str) -> int:
    """Instructions of `python -c code` under callgrind."""
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out", python, "-c", PATHS + code],
            capture_output=True, text=True, cwd=tmp, env=_ENV)
    if run.returncode != 0:
        raise RuntimeError(f"workload failed:\n{run.stderr[-3000:]}")
    m = re.search(r"Collected : (\d+)", run.stderr)
    if not m:
        raise RuntimeError(f"no count in callgrind's output:\n{run.stderr[-2000:]}")
    return int(m.group(1))


def work_count(python: str, name: str) -> int:
    setup, work = WORKLOADS[name]
    # What the setup made (modules, inputs) goes to the collector's permanent
    # generation: whether a full collection falls within the work then
    # depends on the work alone, not on how many objects two builds' imports
    # happen to leave behind.
    setup += "import gc as _gc\n_gc.collect()\n_gc.freeze()\n"
    return count(python, setup + work) - count(python, setup)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--compare", nargs=2, metavar=("PYTHON_A", "PYTHON_B"))
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--json")
    args = ap.parse_args()
    pythons = args.compare or [sys.executable]
    names = [n for n in WORKLOADS if re.search(args.only, n)]
    jobs = [(py, n) for n in names for py in pythons]
    with ThreadPoolExecutor(args.jobs) as pool:
        counts = dict(zip(jobs, pool.map(lambda j: work_count(*j), jobs)))
    width = max(len(n) for n in names)
    if args.compare:
        print(f"{'workload':{width}}  {'A (M instr)':>12}  {'B (M instr)':>12}  change")
        for n in names:
            a, b = counts[(pythons[0], n)], counts[(pythons[1], n)]
            print(f"{n:{width}}  {a / 1e6:12.1f}  {b / 1e6:12.1f}  {100 * (b - a) / a:+6.1f}%")
    else:
        print(f"{'workload':{width}}  {'M instr':>10}")
        for n in names:
            print(f"{n:{width}}  {counts[(pythons[0], n)] / 1e6:10.1f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({f"{py}:{n}": c for (py, n), c in counts.items()}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
