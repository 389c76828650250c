"""Runs a prover over the intuitionistic propositional benchmark.

`--prover tornel` (the default) runs the sequent prover, `--prover tessar`
the matrix prover at its default multiplicity; the matrix prover either
proves a problem or does not ("not proved" is no refutation), and a proof
of a known non-theorem is a wrong answer.  `--prover tableau` runs the
tableau prover with its default bounds: it proves a problem, refutes it with
a countermodel (checked here once more by forcing: every premise forced at
the root world, the goal not), or reaches a bound (unknown); a proof of a
non-theorem and a countermodel of a theorem are wrong answers.  Its
plain-Python rendering is tests/support/tableau_reference.py.

Every problem is proved in a child process of its own under a time limit,
by `prove_tornel` and by the plain-Python rendering of the same search
(tests/support/tornel_reference.py).  Each answer is checked against the problem's known
status; a wrong answer is reported as such and makes the run exit non-zero.

    python bench/run.py [--limit 60] [--py-limit S] [--jobs N] [--only REGEX]
                        [--engines native,python] [--json FILE]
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
# The plain-Python renderings the benchmarks compare against live with the tests.
SUPPORT = os.path.join(HERE, "..", "tests", "support")
DEFAULT_PROBLEMS = os.path.join(HERE, "..", "..", "shared", "iltp-prop")

# Statuses decided after the problems' headers were written (the headers say
# "Unsolved"); None marks a problem that is still undecided.
LATER_STATUS = {
    **{f"SYJ208+1.{n:03d}": "Non-Theorem" for n in range(18, 21)},
    **{f"SYJ207+1.{n:03d}": "Non-Theorem" for n in range(8, 21)},
    **{f"SYJ209+1.{n:03d}": "Non-Theorem" for n in range(11, 21)},
    "SYJ202+1.010": "Theorem",
    **{f"SYJ202+1.{n:03d}": None for n in range(11, 21)},
}

VERUM_NOTE = "verum on the left of an implication is not decomposed by the calculus as given"


def known_status(name: str, header: str | None) -> str | None:
    if header == "Unsolved" or name in LATER_STATUS:
        return LATER_STATUS.get(name)
    return header


def proof_is_sound(tree, goal, premises) -> bool:
    """The root derives premises => goal and every leaf is an axiom; equal
    subtrees that are one object are checked once."""
    from morvane.constructive.common import normalize_formula

    root = tree.root
    if root.sequent.succedent != normalize_formula(goal):
        return False
    if root.sequent.antecedents != tuple(normalize_formula(p) for p in premises):
        return False
    seen = set()
    stack = [root]
    while stack:
        node = stack.pop()
        if id(node) in seen:
            continue
        seen.add(id(node))
        if not node.premises and node.rule not in ("Ax", "L_Bot", "R_Top"):
            return False
        stack.extend(node.premises)
    return True


def _timed(prove, goal, premises):
    """Runs prove once; short runs are repeated and averaged."""
    start = time.perf_counter()
    result = prove(goal, premises)
    elapsed = time.perf_counter() - start
    if elapsed < 0.01:
        runs, total = 1, elapsed
        while total < 0.05 and runs < 10000:
            start = time.perf_counter()
            prove(goal, premises)
            total += time.perf_counter() - start
            runs += 1
        elapsed = total / runs
    return result, elapsed


def _tableau(problem, engine: str) -> dict:
    import resource

    if engine == "native":
        from morvane.constructive.tableau import prove_tableau as prove
    else:
        from tableau_reference import prove_tableau as prove
    from tableau_reference import _is_countermodel

    premises = list(problem.premises)
    try:
        result, elapsed = _timed(prove, problem.goal, premises)
    except MemoryError as e:
        return {"answer": "too large", "time": 0.0, "sound": True, "why": str(e)}
    model = result.countermodel
    sound = model is None or _is_countermodel(model, problem.goal, premises, model.worlds[0])
    answer = "Theorem" if result.is_valid else "Non-Theorem" if model is not None else "unknown"
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return {"answer": answer, "time": elapsed, "sound": sound, "nodes": result.tree.get_size(), "rss": rss}


def _child(path: str, engine: str, prover: str, conn) -> None:
    sys.setrecursionlimit(10**6)
    sys.path.insert(0, HERE)
    sys.path.insert(0, SUPPORT)
    import threading

    import tptp

    def work():
        try:
            problem = tptp.read_problem(path)
            if prover == "tableau":
                conn.send(_tableau(problem, engine))
                return
            if prover == "tessar":
                if engine == "native":
                    from morvane.constructive.tessar import prove_tessar as prove
                else:
                    from matrix_reference import prove_tessar as prove
                try:
                    result, elapsed = _timed(prove, problem.goal, list(problem.premises))
                except MemoryError:
                    conn.send({"answer": "memory", "time": 0.0, "sound": True})
                    return
                answer = "Theorem" if result is not None else "not proved"
                conn.send({"answer": answer, "time": elapsed, "sound": True})
                return
            if engine == "native":
                from morvane.constructive.tornel import prove_tornel as prove
            else:
                from tornel_reference import prove_reference as prove
            result, elapsed = _timed(prove, problem.goal, problem.premises)
            answer = "Theorem" if result is not None else "Non-Theorem"
            sound = result is None or proof_is_sound(result, problem.goal, problem.premises)
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            conn.send({"answer": answer, "time": elapsed, "sound": sound, "peak_mb": peak})
        except BaseException as e:  # reported, not raised: the parent decides
            conn.send({"error": f"{type(e).__name__}: {e}"[:300]})

    # The plain-Python search recurses once per sequent on the path.
    threading.stack_size(1 << 29)
    t = threading.Thread(target=work)
    t.start()
    t.join()


# What a child sends when it ends without an answer: glibc aborts a process
# whose allocation of thread-local data fails under the memory limit.
DIED = object()


def answer_of_child(ctx, target, args, wait: float):
    """Runs target(*args, conn) in a child process and returns what it sends
    through conn: None when nothing comes within `wait` seconds, DIED when the
    child ends without sending anything."""
    parent, child = ctx.Pipe(duplex=False)
    proc = ctx.Process(target=target, args=(*args, child))
    proc.start()
    child.close()
    try:
        result = parent.recv() if parent.poll(wait) else None
    except EOFError:
        result = DIED
    if proc.is_alive():
        proc.kill()
    proc.join()
    return result


def run_one(path: str, engine: str, limit: float, ctx, prover: str = "tornel") -> dict:
    start = time.perf_counter()
    # The limit is on the proof search; reading the file is allowed a little more.
    result = answer_of_child(ctx, _child, (path, engine, prover), limit + 5)
    if result is DIED:
        return {"error": "the child process ended without an answer", "time": time.perf_counter() - start}
    if result is None:
        return {"answer": None, "time": time.perf_counter() - start, "timeout": True}
    if "time" in result and result["time"] > limit:
        return {"answer": None, "time": result["time"], "timeout": True}
    return result


def judge(name: str, expected: str | None, text: str, r: dict, prover: str = "tornel") -> str:
    if "error" in r:
        return "error"
    if r.get("timeout"):
        return "timeout"
    if prover == "tableau":
        if r["answer"] == "too large":
            return "too large"
        if not r["sound"]:
            return "WRONG (the countermodel does not falsify the goal)"
        if r["answer"] == "unknown":
            return "ok unknown"
        if expected is not None and r["answer"] != expected:
            return "WRONG"
        return "ok proved" if r["answer"] == "Theorem" else "ok refuted"
    if prover == "tessar":
        if r["answer"] == "memory":
            return "paths do not fit"
        if r["answer"] == "Theorem":
            return "WRONG (proof of a non-theorem)" if expected == "Non-Theorem" else "ok proved"
        return "ok not proved"
    if not r["sound"]:
        return "WRONG (unsound proof)"
    if expected is None:
        return "ok (undecided before)"
    if r["answer"] == expected:
        return "ok"
    if expected == "Theorem" and "$true" in text:
        return f"differs: {VERUM_NOTE}"
    return "WRONG"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--problems", default=DEFAULT_PROBLEMS)
    ap.add_argument("--limit", type=float, default=60.0, help="seconds per problem (native prover)")
    ap.add_argument("--py-limit", type=float, default=None, help="seconds per problem (Python rendering)")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--only", default=None, help="regular expression on problem names")
    ap.add_argument("--engines", default="native,python")
    ap.add_argument("--prover", default="tornel", choices=["tornel", "tessar", "tableau"])
    ap.add_argument("--json", default=None, help="write all results to this file")
    ap.add_argument("--reuse", default=None,
                    help="results file of an earlier run: engines not run now are taken from it")
    args = ap.parse_args()
    py_limit = args.limit if args.py_limit is None else args.py_limit
    engines = args.engines.split(",")

    paths = sorted(glob.glob(os.path.join(args.problems, "*", "*.p")))
    if args.only:
        paths = [p for p in paths if re.search(args.only, os.path.basename(p))]
    problems = []
    status_re = re.compile(r"^%\s*Status \(intuit\.\)\s*:\s*(\S+)", re.M)
    for p in paths:
        name = os.path.basename(p)[:-2]
        with open(p, encoding="utf-8") as f:
            text = f.read()
        m = status_re.search(text)
        problems.append((name, p, known_status(name, m.group(1) if m else None), text))

    ctx = mp.get_context("fork")
    tasks = [(i, e) for i in range(len(problems)) for e in engines]
    results: dict[tuple[int, str], dict] = {}
    if args.reuse:
        index = {name: i for i, (name, *_rest) in enumerate(problems)}
        with open(args.reuse, encoding="utf-8") as f:
            for r in json.load(f):
                if r["engine"] not in engines and r["problem"] in index:
                    results[(index[r["problem"]], r["engine"])] = r
        engines = engines + sorted({e for _, e in results})
    from concurrent.futures import ThreadPoolExecutor

    def job(task):
        i, engine = task
        limit = args.limit if engine == "native" else py_limit
        return task, run_one(problems[i][1], engine, limit, ctx, args.prover)

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (i, engine), r in pool.map(job, tasks):
            name, _, expected, text = problems[i]
            r["verdict"] = judge(name, expected, text, r, args.prover)
            results[(i, engine)] = r
            shown = r.get("answer") or r.get("error") or "-"
            peak = f"{r['peak_mb']:7.0f} MB" if "peak_mb" in r else "      - MB"
            print(f"{name:16} {engine:7} {expected or '?':12} {shown:12} {r['time']:10.4f}s {peak}  {r['verdict']}",
                  flush=True)

    return report(problems, engines, results, args, py_limit)


def speed_ratio(results, both) -> None:
    tn = [results[(i, "native")]["time"] for i in both]
    tp = [results[(i, "python")]["time"] for i in both]
    ratios = [p / n for p, n in zip(tp, tn)]
    print(f"  total time: {sum(tp):.3f} s / {sum(tn):.4f} s = {sum(tp) / sum(tn):.0f}x")
    print(f"  per problem: geometric mean {math.exp(statistics.fmean(math.log(r) for r in ratios)):.0f}x, "
          f"median {statistics.median(ratios):.0f}x, min {min(ratios):.1f}x, max {max(ratios):.0f}x")


def report_tables(problems, engines, results, args, py_limit) -> int:
    print()
    print(f"{len(problems)} problems; limit {args.limit:g} s (native), {py_limit:g} s (Python)")
    print()
    refuted = "not proved" if args.prover == "tessar" else "non-theorems refuted"
    print(f"| engine | finished | theorems proved | {refuted} | timeouts | paths do not fit | errors | wrong "
          "| time of finished |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    wrong = 0
    for e in engines:
        rs = [results[(i, e)] for i in range(len(problems))]
        solved = [r for r in rs if r["verdict"].startswith("ok")]
        thm = sum(1 for r in solved if r["answer"] == "Theorem")
        w = sum(1 for r in rs if r["verdict"].startswith("WRONG"))
        wrong += w
        print(f"| {e} | {len(solved)} | {thm} | {len(solved) - thm} | "
              f"{sum(1 for r in rs if r['verdict'] == 'timeout')} | "
              f"{sum(1 for r in rs if r['verdict'] == 'paths do not fit')} | "
              f"{sum(1 for r in rs if r['verdict'] == 'error')} | {w} | "
              f"{sum(r['time'] for r in solved):.2f} s |")
    for i, (name, *_rest) in enumerate(problems):
        for e in engines:
            v = results[(i, e)]["verdict"]
            if not (v.startswith("ok") or v in ("timeout", "paths do not fit")):
                print(f"  {name} {e}: {v} {results[(i, e)].get('error', '')}")
    if {"native", "python"} <= set(engines):
        both = [i for i in range(len(problems))
                if results[(i, "native")]["verdict"].startswith("ok")
                and results[(i, "python")]["verdict"].startswith("ok")]
        only_native = sum(1 for i in range(len(problems))
                          if results[(i, "native")]["verdict"].startswith("ok")
                          and not results[(i, "python")]["verdict"].startswith("ok"))
        if both:
            print()
            print(f"speed ratio Python / native on the {len(both)} problems both solve "
                  f"({only_native} more solved by native only):")
            speed_ratio(results, both)
    return wrong


def report(problems, engines, results, args, py_limit) -> int:
    if args.prover == "tableau":
        wrong = report_tableau(problems, engines, results, args, py_limit)
    else:
        wrong = report_tables(problems, engines, results, args, py_limit)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump([{**r, "problem": problems[i][0], "engine": e, "expected": problems[i][2]}
                       for (i, e), r in sorted(results.items())], f, indent=1)
    if wrong:
        print(f"\n{wrong} WRONG answer(s)")
    return 1 if wrong else 0


def report_tableau(problems, engines, results, args, py_limit) -> int:
    print()
    print(f"{len(problems)} problems; limit {args.limit:g} s (native), {py_limit:g} s (Python); default bounds")
    print()
    print("| engine | proved | refuted (verified countermodel) | unknown (bound reached) | tree too large "
          "| timeouts | errors | wrong | time of finished | largest tree | most memory |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    wrong = 0
    for e in engines:
        rs = [results[(i, e)] for i in range(len(problems))]
        count = lambda v: sum(1 for r in rs if r["verdict"] == v)  # noqa: E731
        w = sum(1 for r in rs if r["verdict"].startswith("WRONG"))
        wrong += w
        finished = [r for r in rs if r["verdict"].startswith("ok")]
        nodes = max((r.get("nodes", 0) for r in finished), default=0)
        rss = max((r.get("rss", 0) for r in rs if "rss" in r), default=0)
        print(f"| {e} | {count('ok proved')} | {count('ok refuted')} | {count('ok unknown')} | {count('too large')} "
              f"| {count('timeout')} | {count('error')} | {w} | {sum(r['time'] for r in finished):.2f} s "
              f"| {nodes} nodes | {rss / 2**20:.0f} MB |")
    for i, (name, *_rest) in enumerate(problems):
        for e in engines:
            v = results[(i, e)]["verdict"]
            if v.startswith("WRONG") or v == "error":
                print(f"  {name} {e}: {v} {results[(i, e)].get('error', '')}")
    if {"native", "python"} <= set(engines):
        ok = lambda i, e: results[(i, e)]["verdict"].startswith("ok")  # noqa: E731
        both = [i for i in range(len(problems)) if ok(i, "native") and ok(i, "python")]
        same = all(results[(i, "native")]["answer"] == results[(i, "python")]["answer"] for i in both)
        print()
        print(f"{len(both)} problems finished by both (same answer on all: {same}); "
              f"{sum(1 for i in range(len(problems)) if ok(i, 'native') and not ok(i, 'python'))} by native only")
        if both:
            print("speed ratio Python / native on them:")
            speed_ratio(results, both)
    return wrong


if __name__ == "__main__":
    sys.exit(main())
