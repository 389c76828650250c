"""Runs the classical engine and the prover E on random first-order problems
without equality, at equal limits, and compares their answers.

Each problem is named by a seed of a generator of tests/support/random_fol.py
(`--style equivalence`, the default, is rich in equivalences, negated
quantifiers and nesting; `--style plain` draws every connective alike).  The
engine (`TheoremProver().prove` with its step bound out of the way, so that
the time limit stops it) runs in a child process of its own under a memory
limit; E runs as `eprover --auto` with its soft and hard CPU limits at the
same number of seconds.  At most `--jobs` problems run at once.

The report counts what each proved and the two kinds of wrong answer, which
make the run exit non-zero:

* a false saturation: the engine says the clauses saturated (the target does
  not follow) of a problem E proves;
* an unsound proof: the engine proves a problem E shows counter-satisfiable.

An answer of the engine on a problem that E leaves open cannot be judged at
equal limits, so E looks at those problems once more, with its schedule of
strategies (`--auto-schedule`) and `--recheck` seconds: a saturation it then
proves or a proof it then shows counter-satisfiable is wrong all the same.

It lists the problems E proved and the engine did not, each with its TPTP
text when `--show` is given.

    python bench/engine_vs_e.py [--count 10000] [--first 0] [--seconds 2] [--jobs 4]
                                [--style equivalence|plain] [--recheck 30] [--show] [--json FILE]
"""

from __future__ import annotations

import argparse
import json
import multiprocessing as mp
import os
import resource
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from random_fol import equivalence_problem, random_problem  # noqa: E402
from run import DIED, answer_of_child  # noqa: E402
from tptp_out import eprover_available, problem_text, run_eprover  # noqa: E402

STYLES = {"equivalence": equivalence_problem, "plain": random_problem}
MEMORY_LIMIT = 4 << 30
E_PROVED = ("Theorem", "Unsatisfiable", "ContradictoryAxioms")
E_REFUTED = ("CounterSatisfiable", "Satisfiable")


def _engine_child(style: str, seed: int, seconds: float, conn) -> None:
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    from morvane.prover.engine import ResourceLimitError, SaturationError, TheoremProver

    target, premises = STYLES[style](seed)
    start = time.perf_counter()
    try:
        TheoremProver().prove(target, premises, max_steps=10**12, timeout_sec=seconds)
        answer = "proved"
    except SaturationError:
        answer = "saturated"
    except ResourceLimitError:
        answer = "limit"
    except MemoryError:
        answer = "memory"
    except BaseException as e:  # reported, not raised: the parent decides
        answer = f"error: {type(e).__name__}: {e}"[:300]
    conn.send({"answer": answer, "time": time.perf_counter() - start})


def run_problem(style: str, seed: int, seconds: float, ctx) -> dict:
    result = answer_of_child(ctx, _engine_child, (style, seed, seconds), seconds * 3 + 10)
    if result is DIED:
        result = {"answer": "error: the child process ended without an answer", "time": None}
    elif result is None:
        result = {"answer": "error: no answer in time", "time": None}
    target, premises = STYLES[style](seed)
    start = time.perf_counter()
    e = run_eprover(problem_text(target, premises), seconds, soft=True)
    return {"seed": seed, "engine": result["answer"], "engine_time": result["time"], "e": e,
            "e_time": time.perf_counter() - start}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=10000, help="number of problems")
    ap.add_argument("--first", type=int, default=0, help="seed of the first problem")
    ap.add_argument("--seconds", type=float, default=2.0, help="limit per problem and prover")
    ap.add_argument("--jobs", type=int, default=4, help="problems at once (at most 4)")
    ap.add_argument("--style", choices=sorted(STYLES), default="equivalence")
    ap.add_argument("--recheck", type=float, default=30.0,
                    help="seconds for E's second look at the problems it left open (0: none)")
    ap.add_argument("--show", action="store_true", help="print the TPTP text of the problems listed")
    ap.add_argument("--json", default=None, help="write all results to this file")
    args = ap.parse_args()
    if not eprover_available():
        print("the prover E (Debian: eprover) is not installed", file=sys.stderr)
        return 2
    jobs = max(1, min(args.jobs, 4))
    ctx = mp.get_context("fork")
    seeds = range(args.first, args.first + args.count)
    results = []
    started = time.perf_counter()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for n, r in enumerate(pool.map(lambda s: run_problem(args.style, s, args.seconds, ctx), seeds), 1):
            results.append(r)
            if n % 500 == 0:
                print(f"... {n} problems, {time.perf_counter() - started:.0f} s", file=sys.stderr, flush=True)
        open_ones = [r for r in results if r["e"] not in E_PROVED + E_REFUTED and r["engine"] in ("proved", "saturated")]
        if args.recheck > 0:
            def recheck(r):
                target, premises = STYLES[args.style](r["seed"])
                r["e_again"] = run_eprover(problem_text(target, premises), args.recheck, soft=True, schedule=True)
            list(pool.map(recheck, open_ones))
    return report(results, args)


def report(results: list, args) -> int:
    e_proved = [r for r in results if r["e"] in E_PROVED]
    e_refuted = [r for r in results if r["e"] in E_REFUTED]
    ours = [r for r in results if r["engine"] == "proved"]
    saturated = [r for r in results if r["engine"] == "saturated"]
    false_saturations = [r for r in saturated if r["e"] in E_PROVED or r.get("e_again") in E_PROVED]
    unsound = [r for r in ours if r["e"] in E_REFUTED or r.get("e_again") in E_REFUTED]
    rechecked = [r for r in results if "e_again" in r]
    errors = [r for r in results if r["engine"].startswith("error")]
    missed = [r for r in e_proved if r["engine"] != "proved"]
    only_ours = [r for r in ours if r["e"] not in E_PROVED]
    count = lambda what: sum(1 for r in results if r["engine"] == what)  # noqa: E731

    print(f"{len(results)} problems ({args.style}, seeds {args.first}..{args.first + len(results) - 1}), "
          f"{args.seconds:g} s each")
    print(f"E proved {len(e_proved)}, showed {len(e_refuted)} counter-satisfiable, "
          f"left {len(results) - len(e_proved) - len(e_refuted)} open")
    print(f"the engine proved {len(ours)}, saturated {len(saturated)}, reached the limit {count('limit')}, "
          f"ran out of memory {count('memory')}, failed {len(errors)}")
    print(f"proved by both {len(e_proved) - len(missed)}; by E only {len(missed)}; by the engine only "
          f"{len(only_ours)}")
    print(f"saturated where E shows counter-satisfiable: {sum(1 for r in saturated if r['e'] in E_REFUTED)}")
    if rechecked:
        again = lambda what, answers: sum(1 for r in rechecked if r["engine"] == what and r["e_again"] in answers)  # noqa: E731
        print(f"left open by E and looked at again ({args.recheck:g} s, --auto-schedule): "
              f"{sum(1 for r in rechecked if r['engine'] == 'proved')} proved by the engine, of which E now proves "
              f"{again('proved', E_PROVED)}, refutes {again('proved', E_REFUTED)}; "
              f"{sum(1 for r in rechecked if r['engine'] == 'saturated')} saturated, of which E now refutes "
              f"{again('saturated', E_REFUTED)}, proves {again('saturated', E_PROVED)}")
    print(f"false saturations (engine saturated, E proved): {len(false_saturations)}")
    print(f"unsound proofs (engine proved, E counter-satisfiable): {len(unsound)}")

    def show(title, rs):
        if not rs:
            return
        print(title)
        for r in rs:
            print(f"  seed {r['seed']}: engine {r['engine']}"
                  + (f" ({r['engine_time']:.2f} s)" if r["engine_time"] is not None else "")
                  + f", E {r['e']} ({r['e_time']:.2f} s)"
                  + (f", then {r['e_again']}" if "e_again" in r else ""))
            if args.show:
                target, premises = STYLES[args.style](r["seed"])
                print("    " + problem_text(target, premises).replace("\n", "\n    ").rstrip())

    show("FALSE SATURATIONS:", false_saturations)
    show("UNSOUND PROOFS:", unsound)
    show("engine failures:", errors)
    show("proved by E only:", missed)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
    return 1 if false_saturations or unsound or errors else 0


if __name__ == "__main__":
    sys.exit(main())
