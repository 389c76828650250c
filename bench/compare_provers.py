"""All intuitionistic provers side by side: the sequent prover, the tableau
prover, the matrix prover, prefixed resolution and the translation prover, on
the problems of the propositional benchmark and on random formulas.

A disagreement is a proof by one prover of a formula that has a verified
countermodel (a rooted Kripke model, reflexive, transitive and monotone, at
whose root the premises hold and the goal fails: found by the tableau prover
or by a search over all small models, and checked here) or of a known
non-theorem.  Differences that the provers' own definitions fix are listed
apart: the sequent calculus does not take apart an implication whose left
side is verum, and the matrix and prefixed methods read verum as an atom.
Every other "not proved" where another prover proves is listed as a
difference of strength or bounds.  Exits non-zero on a disagreement.

    python bench/compare_provers.py [--count 10000] [--seed 1] [--limit 10] [--random-limit 2]
                                    [--jobs N] [--skip-benchmark] [--only REGEX]
"""

from __future__ import annotations

import argparse
import glob
import itertools
import multiprocessing as mp
import os
import random
import re
import resource
import signal
import sys
import time
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")
sys.path.insert(0, HERE)
sys.path.insert(0, SUPPORT)

from propositional import mentions_verum, random_formula  # noqa: E402
from run import DEFAULT_PROBLEMS, DIED, answer_of_child, known_status  # noqa: E402

PROVERS = ["sequent", "tableau", "matrix", "prefixed", "translation"]
MEMORY_LIMIT = 6 << 30


class TimeUp(BaseException):
    """Raised by the timer in the middle of a proof."""


def provers_available():
    out = {}
    from morvane.constructive.tornel import prove_tornel
    from morvane.constructive.tessar import prove_tessar
    from morvane.constructive.resolution import prove_prefixed_resolution, prove_translation_resolution

    out["sequent"] = lambda g, ps, limit: prove_tornel(g, ps)
    try:
        from morvane.constructive.tableau import prove_tableau

        out["tableau"] = lambda g, ps, limit: prove_tableau(g, ps)
    except ImportError:
        pass
    out["matrix"] = lambda g, ps, limit: prove_tessar(g, ps)
    out["prefixed"] = lambda g, ps, limit: prove_prefixed_resolution(g, ps)
    out["translation"] = lambda g, ps, limit: prove_translation_resolution(g, ps, max_steps=10**12,
                                                                           timeout_sec=limit)
    return out


# ---------------------------------------------------------------------------
# Kripke models: evaluation, checking, and a search over all small ones


def _atoms_of(formulas):
    from morvane.core.ast import PredicateApp

    out, stack = [], list(formulas)
    while stack:
        f = stack.pop()
        if isinstance(f, PredicateApp):
            if f.pred not in ("_bot", "_top") and f not in out:
                out.append(f)
            continue
        for name in ("left", "right", "operand"):
            if hasattr(f, name):
                stack.append(getattr(f, name))
    return out


def _forcing(formula, n, above, val):
    """The set of worlds (a bitmask over n worlds) forcing `formula`; above[w]
    is the mask of worlds w reaches, val maps atoms to up-closed masks."""
    from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp

    full = (1 << n) - 1
    memo = {}
    stack = [(formula, False)]
    while stack:
        f, done = stack.pop()
        if id(f) in memo:
            continue
        kids = [getattr(f, k) for k in ("left", "right", "operand") if hasattr(f, k)] \
            if isinstance(f, (And, Or, Implies, Iff, Not)) else []
        if not done and kids:
            stack.append((f, True))
            stack.extend((k, False) for k in kids)
            continue
        if isinstance(f, PredicateApp):
            m = 0 if f.pred == "_bot" and f.arity == 0 else full if f.pred == "_top" and f.arity == 0 else val.get(f, 0)
        elif isinstance(f, And):
            m = memo[id(f.left)] & memo[id(f.right)]
        elif isinstance(f, Or):
            m = memo[id(f.left)] | memo[id(f.right)]
        else:
            if isinstance(f, Not):
                a, b = memo[id(f.operand)], 0
                pairs = [(a, b)]
            elif isinstance(f, Implies):
                pairs = [(memo[id(f.left)], memo[id(f.right)])]
            else:
                a, b = memo[id(f.left)], memo[id(f.right)]
                pairs = [(a, b), (b, a)]
            m = full
            for a, b in pairs:
                bad = a & ~b
                m &= sum(1 << w for w in range(n) if not (above[w] & bad))
        memo[id(f)] = m
    return memo[id(formula)]


def _is_countermodel(goal, premises, n, above, val):
    """Whether world 0 forces every premise and not the goal."""
    return all(_forcing(p, n, above, val) & 1 for p in premises) and not _forcing(goal, n, above, val) & 1


# Rooted partial orders on up to three worlds (world 0 the root): above[w]
# is the mask of worlds w reaches.
_FRAMES = [
    (1, [0b1]),
    (2, [0b11, 0b10]),
    (3, [0b111, 0b110, 0b100]),
    (3, [0b111, 0b010, 0b100]),
]


def _up_sets(n, above):
    return [m for m in range(1 << n) if all(not (m >> w) & 1 or (above[w] & m) == above[w] for w in range(n))]


def small_countermodel(goal, premises, max_atoms=4):
    """A countermodel on at most three worlds, or None (none that small)."""
    atoms = _atoms_of([goal, *premises])
    if len(atoms) > max_atoms:
        return None
    for n, above in _FRAMES:
        ups = _up_sets(n, above)
        for choice in itertools.product(ups, repeat=len(atoms)):
            val = dict(zip(atoms, choice))
            if _is_countermodel(goal, premises, n, above, val):
                return (n, above, val)
    return None


def checked_tableau_countermodel(result, goal, premises):
    """The tableau prover's countermodel, when it is one: the relation is read
    as given (it must be reflexive and transitive and the valuation monotone)
    and some world must force the premises and not the goal."""
    model = getattr(result, "countermodel", None)
    if model is None:
        return False
    worlds = list(model.worlds)
    index = {w: i for i, w in enumerate(worlds)}
    n = len(worlds)
    if n == 0 or n > 60:
        return False
    above = [0] * n
    for w, targets in model.relations.items():
        for t in targets:
            above[index[w]] |= 1 << index[t]
    for i in range(n):
        if not (above[i] >> i) & 1:
            return False
        for j in range(n):
            if (above[i] >> j) & 1 and (above[j] & above[i]) != above[j]:
                return False
    val = defaultdict(int)
    for w, atoms in model.valuations.items():
        for a in atoms:
            val[a] |= 1 << index[w]
    for m in val.values():
        for i in range(n):
            if (m >> i) & 1 and (above[i] & m) != above[i]:
                return False
    for root in range(n):
        # Worlds renumbered so that `root` is world 0.
        order = [root] + [i for i in range(n) if i != root]
        pos = {w: k for k, w in enumerate(order)}
        ab = [sum(1 << pos[j] for j in range(n) if (above[i] >> j) & 1) for i in order]
        v = {a: sum(1 << pos[i] for i in range(n) if (m >> i) & 1) for a, m in val.items()}
        if _is_countermodel(goal, premises, n, ab, v):
            return True
    return False


# ---------------------------------------------------------------------------
# Running the provers


def _timer(*_):
    raise TimeUp


def run_provers(goal, premises, limit, provers):
    """{prover: "proved" | "not proved" | "timeout" | "memory" | "error: ..."}, and
    whether the tableau prover's countermodel checked out."""
    out, tableau_model = {}, False
    old = signal.signal(signal.SIGALRM, _timer)
    try:
        for name, prove in provers.items():
            # The timer may fire just as a proof ends, after the proof has
            # returned: the whole step, the handling of its answer included,
            # is inside the handler of TimeUp.
            try:
                try:
                    signal.setitimer(signal.ITIMER_REAL, limit)
                    r = prove(goal, list(premises), limit)
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                if name == "tableau":
                    proved = bool(r.is_valid)
                    if not proved:
                        tableau_model = checked_tableau_countermodel(r, goal, premises)
                else:
                    proved = r is not None
                out[name] = "proved" if proved else "not proved"
            except TimeUp:
                out[name] = "timeout"
            except MemoryError:
                out[name] = "memory"
            except RecursionError:
                out[name] = "too deep"
            except Exception as e:  # noqa: BLE001 (a prover's failure is reported, not raised)
                out[name] = f"error: {type(e).__name__}: {e}"[:120]
    finally:
        signal.signal(signal.SIGALRM, old)
    return out, tableau_model


def _random_chunk(args):
    seed, start, count, limit = args
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    from morvane.core.ast import PredicateApp

    atoms = [PredicateApp(f"p{i}", 0, ()) for i in range(3)]
    provers = provers_available()
    rows = []
    for k in range(start, start + count):
        rng = random.Random(seed * 1_000_003 + k)
        goal = random_formula(rng, atoms, rng.randint(2, 9))
        premises = [random_formula(rng, atoms, rng.randint(1, 4)) for _ in range(rng.choice([0, 0, 1, 2]))]
        answers, tableau_model = run_provers(goal, premises, limit, provers)
        model = tableau_model or small_countermodel(goal, premises) is not None
        rows.append((f"random-{k}", None, answers, model, mentions_verum([goal, *premises])))
    return rows


def _problem_child(path, limit, conn):
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    sys.setrecursionlimit(10**6)
    import tptp

    try:
        p = tptp.read_problem(path)
        answers, model = run_provers(p.goal, p.premises, limit, provers_available())
        conn.send((answers, model, mentions_verum([p.goal, *p.premises])))
    except BaseException as e:  # noqa: BLE001
        conn.send(({"read": f"error: {type(e).__name__}"}, False, False))


def run_problem(path, limit, ctx):
    result = answer_of_child(ctx, _problem_child, (path, limit), limit * len(PROVERS) * 2 + 30)
    return ({}, False, False) if result is None or result is DIED else result


# ---------------------------------------------------------------------------
# Judging


def judge(rows, provers):
    disagreements, allowed, weaker = [], Counter(), Counter()
    for name, status, answers, model, verum in rows:
        refuted = model or status == "Non-Theorem"
        proved_by = [p for p in provers if answers.get(p) == "proved"]
        for p in proved_by:
            if refuted:
                why = "a verified countermodel" if model else "a known non-theorem"
                disagreements.append(f"{name}: {p} proves {why}")
        if proved_by:
            for p in provers:
                if answers.get(p) == "not proved":
                    if verum and p in ("sequent", "matrix", "prefixed"):
                        allowed[p] += 1
                    else:
                        weaker[p] += 1
    return disagreements, allowed, weaker


def table(title, rows, provers):
    print(f"\n{title}: {len(rows)} problems\n")
    print("| prover | proved | not proved | timeout | does not fit | errors |")
    print("|---|---:|---:|---:|---:|---:|")
    for p in provers:
        c = Counter(r[2].get(p, "missing") for r in rows)
        errors = sum(v for k, v in c.items() if k.startswith("error") or k in ("too deep", "missing"))
        print(f"| {p} | {c['proved']} | {c['not proved']} | {c['timeout']} | {c['memory']} | {errors} |")
    models = sum(1 for r in rows if r[3])
    print(f"\nverified countermodels: {models}")
    disagreements, allowed, weaker = judge(rows, provers)
    print(f"disagreements: {len(disagreements)}")
    for d in disagreements:
        print(f"  {d}")
    if allowed:
        print("not proved where another prover proves, with verum (the differences the provers' definitions fix: "
              "the sequent calculus keeps an implication with verum on its left, the matrix and prefixed methods "
              "read verum as an atom): " + ", ".join(f"{p} {n}" for p, n in sorted(allowed.items())))
    if weaker:
        print("not proved where another prover proves, otherwise (bounds and strength: multiplicity, time): " +
              ", ".join(f"{p} {n}" for p, n in sorted(weaker.items())))
    return len(disagreements)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--problems", default=DEFAULT_PROBLEMS)
    ap.add_argument("--count", type=int, default=10000, help="random formulas")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=float, default=10.0, help="seconds per benchmark problem and prover")
    ap.add_argument("--random-limit", type=float, default=2.0, help="seconds per random formula and prover")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--skip-benchmark", action="store_true")
    ap.add_argument("--only", default=None, help="regular expression on benchmark problem names")
    args = ap.parse_args()
    provers = [p for p in PROVERS if p in provers_available()]
    missing = [p for p in PROVERS if p not in provers]
    if missing:
        print("not installed: " + ", ".join(missing))
    ctx = mp.get_context("fork")
    bad = 0

    if not args.skip_benchmark:
        paths = sorted(glob.glob(os.path.join(args.problems, "*", "*.p")))
        if args.only:
            paths = [p for p in paths if re.search(args.only, os.path.basename(p))]
        status_re = re.compile(r"^%\s*Status \(intuit\.\)\s*:\s*(\S+)", re.M)
        from concurrent.futures import ThreadPoolExecutor

        def one(path):
            name = os.path.basename(path)[:-2]
            with open(path, encoding="utf-8") as f:
                m = status_re.search(f.read())
            answers, model, verum = run_problem(path, args.limit, ctx)
            return (name, known_status(name, m.group(1) if m else None), answers, model, verum)

        start = time.perf_counter()
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            rows = list(pool.map(one, paths))
        for r in rows:
            print(f"{r[0]:16} {r[1] or '?':12} " + " ".join(f"{p}={r[2].get(p, '-')}" for p in provers), flush=True)
        bad += table(f"benchmark ({args.limit:g} s per prover, {time.perf_counter() - start:.0f} s)", rows, provers)

    chunk = 100
    tasks = [(args.seed, s, min(chunk, args.count - s), args.random_limit) for s in range(0, args.count, chunk)]
    start = time.perf_counter()
    with ctx.Pool(args.jobs) as pool:
        rows = [r for part in pool.imap(_random_chunk, tasks) for r in part]
    bad += table(f"random formulas ({args.random_limit:g} s per prover, {time.perf_counter() - start:.0f} s)", rows,
                 provers)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
