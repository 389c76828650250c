"""Runs the resolution provers over the intuitionistic propositional benchmark.

Every problem runs in a child process of its own under a time limit (and a
memory limit), one child per prover:

* ``prefixed``: `prove_prefixed_resolution` (native);
* ``python``: the plain-Python rendering of the same search
  (tests/support/resolution_reference.py);
* ``translation``: `prove_translation_resolution` with its step bound raised
  so that the time limit is what stops it;
* ``engine`` and ``eprover``: the translated problem (frame axioms, premises,
  goal) given to our classical engine and, written in TPTP, to Debian's
  `eprover`, under the same limit.

A proof of a known non-theorem is a wrong answer, and so is a proof by our
engine of a translated problem E shows counter-satisfiable; either makes the
run exit non-zero.

    python bench/resolution.py [--limit 10] [--provers prefixed,python,translation,engine,eprover]
                               [--jobs N] [--only REGEX] [--json FILE]
"""

from __future__ import annotations

import argparse
import glob
import json
import math
import multiprocessing as mp
import os
import re
import resource
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")
sys.path.insert(0, HERE)
sys.path.insert(0, SUPPORT)

from run import DEFAULT_PROBLEMS, DIED, answer_of_child, known_status  # noqa: E402

PROVERS = ["prefixed", "python", "translation", "engine", "eprover"]
MEMORY_LIMIT = 6 << 30


def translated(problem):
    """The goal's translation and the engine's premises: frame axioms, then
    the translated premises, as the translation prover makes them."""
    from morvane.constructive import resolution as R
    from morvane.core.ast import Constant
    from morvane.core.sorts import Ind

    goal = R.normalize_formula(problem.goal)
    premises = [R.normalize_formula(p) for p in problem.premises]
    names = set(R._extract_predicate_names(goal))
    for p in premises:
        names |= R._extract_predicate_names(p)
    w0 = Constant(name="w0", sort=Ind)
    target = R.translate_ipc_to_fol(goal, world_term=w0, var_counter=[1])
    axioms = R.get_frame_axioms(sorted(names))
    axioms += [R.translate_ipc_to_fol(p, world_term=w0, var_counter=[1]) for p in premises]
    return target, axioms


def _work(path: str, prover: str, limit: float) -> dict:
    import tptp

    problem = tptp.read_problem(path)
    if prover == "eprover":
        from tptp_out import problem_text, run_eprover

        target, axioms = translated(problem)
        text = problem_text(target, axioms)
        start = time.perf_counter()
        status = run_eprover(text, limit)
        elapsed = time.perf_counter() - start
        if status is None:
            return {"error": "eprover is not installed"}
        return {"answer": "proved" if status == "Theorem" else status, "time": elapsed}
    if prover == "engine":
        from morvane.prover.engine import EngineError, TheoremProver

        target, axioms = translated(problem)
        start = time.perf_counter()
        try:
            TheoremProver().prove(target=target, premises=axioms, max_steps=10**12, timeout_sec=limit)
            answer = "proved"
        except EngineError as e:
            answer = type(e).__name__
        return {"answer": answer, "time": time.perf_counter() - start}
    if prover == "translation":
        from morvane.constructive.resolution import prove_translation_resolution

        start = time.perf_counter()
        r = prove_translation_resolution(problem.goal, list(problem.premises), max_steps=10**12, timeout_sec=limit)
        return {"answer": "proved" if r is not None else "not proved", "time": time.perf_counter() - start}
    if prover == "prefixed":
        from morvane.constructive.resolution import prove_prefixed_resolution as prove
    else:
        from resolution_reference import prove_prefixed_resolution as prove
    start = time.perf_counter()
    r = prove(problem.goal, list(problem.premises))
    return {"answer": "proved" if r is not None else "not proved", "time": time.perf_counter() - start}


def _child(path: str, prover: str, limit: float, conn) -> None:
    import threading

    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    sys.setrecursionlimit(10**6)

    def work():
        try:
            conn.send(_work(path, prover, limit))
        except MemoryError:
            conn.send({"answer": "memory", "time": 0.0})
        except BaseException as e:  # reported, not raised: the parent decides
            conn.send({"error": f"{type(e).__name__}: {e}"[:300]})

    # The plain-Python search recurses once per clause it selects.
    threading.stack_size(1 << 29)
    t = threading.Thread(target=work)
    t.start()
    t.join()


def run_one(path: str, prover: str, limit: float, ctx) -> dict:
    start = time.perf_counter()
    # Reading the file and translating it are allowed a little more.
    result = answer_of_child(ctx, _child, (path, prover, limit), limit * 2 + 10)
    if result is DIED:
        # Out of memory: see DIED.
        return {"answer": "memory", "time": time.perf_counter() - start, "aborted": True}
    if result is None:
        return {"answer": None, "time": time.perf_counter() - start, "timeout": True}
    if "time" in result and result["time"] > limit * 1.05:
        return {"answer": None, "time": result["time"], "timeout": True}
    return result


def verdict(expected: str | None, r: dict) -> str:
    if "error" in r:
        return "error"
    if r.get("timeout"):
        return "timeout"
    if r["answer"] == "memory":
        return "does not fit"
    if r["answer"] == "proved":
        return "WRONG (proof of a non-theorem)" if expected == "Non-Theorem" else "proved"
    return "not proved"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--problems", default=DEFAULT_PROBLEMS)
    ap.add_argument("--limit", type=float, default=10.0, help="seconds per problem and prover")
    ap.add_argument("--provers", default=",".join(PROVERS))
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--only", default=None, help="regular expression on problem names")
    ap.add_argument("--json", default=None, help="write all results to this file")
    args = ap.parse_args()
    provers = args.provers.split(",")

    paths = sorted(glob.glob(os.path.join(args.problems, "*", "*.p")))
    if args.only:
        paths = [p for p in paths if re.search(args.only, os.path.basename(p))]
    status_re = re.compile(r"^%\s*Status \(intuit\.\)\s*:\s*(\S+)", re.M)
    problems = []
    for p in paths:
        name = os.path.basename(p)[:-2]
        with open(p, encoding="utf-8") as f:
            m = status_re.search(f.read())
        problems.append((name, p, known_status(name, m.group(1) if m else None)))

    ctx = mp.get_context("fork")
    from concurrent.futures import ThreadPoolExecutor

    def job(task):
        i, prover = task
        return task, run_one(problems[i][1], prover, args.limit, ctx)

    results: dict[tuple[int, str], dict] = {}
    tasks = [(i, p) for i in range(len(problems)) for p in provers]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (i, prover), r in pool.map(job, tasks):
            name, _, expected = problems[i]
            r["verdict"] = verdict(expected, r)
            results[(i, prover)] = r
            shown = r.get("answer") or r.get("error") or "-"
            print(f"{name:16} {prover:11} {expected or '?':12} {str(shown)[:22]:22} {r['time']:9.4f}s  {r['verdict']}",
                  flush=True)
    return report(problems, provers, results, args)


def report(problems, provers, results, args) -> int:
    n = len(problems)
    print()
    print(f"{n} problems; limit {args.limit:g} s per problem and prover")
    print()
    print("| prover | proved | theorems proved | not proved | timeouts | does not fit | errors | wrong |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    wrong = 0
    for p in provers:
        rs = [results[(i, p)] for i in range(n)]
        proved = [i for i in range(n) if results[(i, p)]["verdict"] == "proved"]
        thm = sum(1 for i in proved if problems[i][2] == "Theorem")
        w = sum(1 for r in rs if r["verdict"].startswith("WRONG"))
        if p != "eprover":
            wrong += w
        count = lambda v: sum(1 for r in rs if r["verdict"] == v)  # noqa: E731
        print(f"| {p} | {len(proved)} | {thm} | {count('not proved')} | {count('timeout')} | "
              f"{count('does not fit')} | {count('error')} | {w} |")
    for i, (name, _, _) in enumerate(problems):
        for p in provers:
            r = results[(i, p)]
            if r["verdict"] in ("error",) or r["verdict"].startswith("WRONG"):
                print(f"  {name} {p}: {r['verdict']} {r.get('error', '')}")

    if {"prefixed", "python"} <= set(provers):
        both = [i for i in range(n) if not results[(i, "prefixed")].get("timeout") and
                not results[(i, "python")].get("timeout") and
                results[(i, "prefixed")]["verdict"] in ("proved", "not proved") and
                results[(i, "python")]["verdict"] in ("proved", "not proved")]
        if both:
            tn = [max(results[(i, "prefixed")]["time"], 1e-6) for i in both]
            tp = [results[(i, "python")]["time"] for i in both]
            ratios = [a / b for a, b in zip(tp, tn)]
            agree = sum(1 for i in both if results[(i, "prefixed")]["answer"] == results[(i, "python")]["answer"])
            print()
            print(f"prefixed search, Python rendering / native on the {len(both)} problems both finish "
                  f"(same answer on {agree}):")
            print(f"  total time {sum(tp):.3f} s / {sum(tn):.4f} s = {sum(tp) / sum(tn):.0f}x; per problem: geometric "
                  f"mean {math.exp(statistics.fmean(math.log(r) for r in ratios)):.0f}x, median "
                  f"{statistics.median(ratios):.0f}x, min {min(ratios):.1f}x, max {max(ratios):.0f}x")

    if {"engine", "eprover"} <= set(provers):
        e_proved = {i for i in range(n) if results[(i, "eprover")]["verdict"] == "proved"}
        ours = {i for i in range(n) if results[(i, "engine")]["verdict"] == "proved"}
        refuted = {i for i in range(n) if results[(i, "eprover")].get("answer") in ("CounterSatisfiable", "Satisfiable")}
        both = e_proved & ours
        share = 100.0 * len(both) / len(e_proved) if e_proved else 100.0
        print()
        print(f"classical engine against E on the translated problems: E proves {len(e_proved)}, our engine "
              f"{len(ours)}, both {len(both)} ({share:.0f}% of E's); E shows {len(refuted)} counter-satisfiable, of "
              f"which our engine proves {len(ours & refuted)}")
        for i in sorted(e_proved - ours):
            print(f"  E only: {problems[i][0]}")
        for i in sorted(ours - e_proved):
            print(f"  engine only: {problems[i][0]}")
        if ours & refuted:
            wrong += len(ours & refuted)
            for i in sorted(ours & refuted):
                print(f"  WRONG: our engine proves {problems[i][0]}, which E shows counter-satisfiable")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump([{**r, "problem": problems[i][0], "prover": p, "expected": problems[i][2]}
                       for (i, p), r in sorted(results.items())], f, indent=1)
    if wrong:
        print(f"\n{wrong} WRONG answer(s)")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
