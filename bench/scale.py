"""How the cost of a call grows with its input: each case at several sizes,
each size in a fresh interpreter, with the time of the call and the peak
memory of the process (the resident set before the call is printed beside
it, so what the call itself took can be read off).  The last column is the
growth from the size before: time ratio and extra-memory ratio.  Linear work
shows ratios near the size ratio.

Give `--python` more than once to run the same cases under several
interpreters (for instance two installs, before and after a change) side by
side in one run.

    python bench/scale.py [--python PY ...] [--sizes 1000,4000] [--timeout 120]
                          [--only REGEX] [--list]
"""

from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")

# name -> (setup code that defines `make(n)`, returning the call to time; default sizes)
CASES: dict[str, tuple[str, list[int]]] = {}


def case(name: str, sizes: list[int]):
    def register(setup: str) -> str:
        CASES[name] = (textwrap.dedent(setup), sizes)
        return setup

    return register


# --- formula model -----------------------------------------------------------
# forall x0 ... forall x(n-1). P(x0, x(n-1))
case("canonicalize_bound_variables, n quantifiers", [2000, 8000])("""
    from morvane.core.ast import Forall, PredicateApp, Variable, canonicalize_bound_variables
    def make(n):
        f = PredicateApp("P", 2, (Variable(0), Variable(n - 1)))
        for i in reversed(range(n)):
            f = Forall(Variable(i), f)
        return lambda: canonicalize_bound_variables(f)
""")

# f = And(f, f) n times over a quantified atom: 2^n paths, n + 2 distinct nodes
SHARED = """
    from morvane.core.ast import And, Constant, Forall, PredicateApp, Variable
    def shared(n, bound=True):
        x, y = Variable(0), Variable(1)
        f = PredicateApp("P", 2, (x, y))
        if bound:
            f = Forall(x, f)
        for _ in range(n):
            f = And(f, f)
        return f
"""
case("free_variables, shared levels", [16, 20])(SHARED + """
    from morvane.core.ast import free_variables
    def make(n):
        f = shared(n)
        return lambda: free_variables(f)
""")
case("canonicalize_bound_variables, shared levels, nothing bound", [16, 20])(SHARED + """
    from morvane.core.ast import canonicalize_bound_variables
    def make(n):
        f = shared(n, bound=False)
        return lambda: canonicalize_bound_variables(f)
""")



# --- substitution and unification ------------------------------------------
case("visitors.SubstitutionTransformer, shared levels", [14, 18])(SHARED + """
    from morvane.core.visitors import SubstitutionTransformer
    def make(n):
        f = shared(n)
        return lambda: SubstitutionTransformer({Variable(1): Constant("c")}).visit(f)
""")
case("substitutions.SubstitutionTransformer, shared levels", [14, 18])(SHARED + """
    from morvane.core.substitutions import SubstitutionTransformer
    def make(n):
        f = shared(n)
        return lambda: SubstitutionTransformer({Variable(1): Constant("c")}).visit(f)
""")
# {x_i: x_(i+1)} after {x_i: f(x_(i+1))}
case("compose_substitutions, n bindings", [5000, 20000])("""
    from morvane.core.substitutions import compose_substitutions
    from substitution_inputs import composition
    def make(n):
        s1, s2 = composition(n)
        return lambda: compose_substitutions(s1, s2)
""")
# {x_(n+i): x_i} into forall x0 ... forall x(n-1). P(x0, x(2n-1)): one binding captures
case("substitute_formula, n bindings under n quantifiers", [2000, 8000])("""
    from morvane.core.substitutions import substitute_formula
    from substitution_inputs import bindings_under_quantifiers
    def make(n):
        f, s = bindings_under_quantifiers(n)
        return lambda: substitute_formula(f, s)
""")
# {y: f(x0, ..., x(n-1))} into forall x0 ... forall x(n-1). P(y): every quantifier renames
RENAMING = """
    from substitution_inputs import renaming_at_every_quantifier
"""
case("substitute_formula, renaming at every quantifier", [2000, 8000])(RENAMING + """
    from morvane.core.substitutions import substitute_formula
    def make(n):
        f, s = renaming_at_every_quantifier(n)
        return lambda: substitute_formula(f, s)
""")
case("substitutions.SubstitutionTransformer, renaming at every quantifier", [2000, 8000])(RENAMING + """
    from morvane.core.substitutions import SubstitutionTransformer
    def make(n):
        f, s = renaming_at_every_quantifier(n)
        return lambda: SubstitutionTransformer(s).visit(f)
""")
case("visitors.SubstitutionTransformer, renaming at every quantifier", [2000, 8000])(RENAMING + """
    from morvane.core.visitors import SubstitutionTransformer
    def make(n):
        f, s = renaming_at_every_quantifier(n)
        return lambda: SubstitutionTransformer(s).visit(f)
""")
# f(x1, ..., xn, x0) against f(h(x0,x0), h(x1,x1), ..., h(x(n-1),x(n-1)), k(xn)): the occur check fails
case("unify_terms, failed occur check on a shared term", [12, 16])("""
    from morvane.core.exceptions import UnificationError
    from morvane.core.substitutions import unify_terms
    from substitution_inputs import failed_occur_check
    def make(n):
        left, right = failed_occur_check(n)
        def call():
            try:
                unify_terms(left, right)
            except UnificationError:
                pass
        return call
""")



# --- formula store (the kit's bridge) --------------------------------------
# P(x0, ..., x(n-1)) against P(c0, ..., c(n-1)): each argument read into the
# store by its symbols (sort, id and kind; sort and name)
case("unify_formulas, atoms of n distinct arguments", [20000, 80000])("""
    from morvane.core.ast import Constant, PredicateApp, Variable
    from morvane.core.substitutions import unify_formulas
    def make(n):
        left = PredicateApp("P", n, tuple(Variable(i) for i in range(n)))
        right = PredicateApp("P", n, tuple(Constant(f"c{i}") for i in range(n)))
        return lambda: unify_formulas(left, right)
""")



# --- clausal normal form ---------------------------------------------------
CHAIN = """
    from morvane.core.ast import And, Implies, Or, PredicateApp
    from chains import atoms, balanced, left, right
"""
# case: (the function, the formula of size n)
CNF_CHAINS = {
    "to_cnf, one clause of n atoms": ("to_cnf", "right(Or, atoms(n))"),
    "negate_and_clausify, one clause of n atoms": ("negate_and_clausify", "Not(right(Or, atoms(n)))"),
    "to_cnf, one clause of n atoms, nested to the left": ("to_cnf", "left(Or, atoms(n))"),
    # two clauses of n + 1 literals
    "to_cnf, p0 | (p1 | (... | (a0 & a1)))": ("to_cnf", 'right(Or, atoms(n) + [And(*atoms(2, "a"))])'),
    "to_cnf, p0 => (p1 => (... => pn))": ("to_cnf", "right(Implies, atoms(n))"),
    "negate_and_clausify, ((p0 & p1) & ...) & pn": ("negate_and_clausify", "left(And, atoms(n))"),
}
for name, (function, formula) in CNF_CHAINS.items():
    case(name, [5000, 20000])(CHAIN + f"""
    from morvane.core.ast import Not
    from morvane.prover.clausifier import {function}
    def make(n):
        f = {formula}
        return lambda: {function}(f)
""")
# every atom under all n quantifiers: the renaming holds n variables at each
case("standardize_variables, n quantifiers over n atoms", [2000, 8000])(CHAIN + """
    from morvane.core.ast import Forall, Variable
    from morvane.prover.clausifier import standardize_variables
    def make(n):
        f = balanced(Or, [PredicateApp(f"P{i}", 1, (Variable(i),)) for i in range(n)])
        for i in reversed(range(n)):
            f = Forall(Variable(i), f)
        return lambda: standardize_variables(f)
""")



# --- sorts, signatures ------------------------------------------------------
case("==, two sorts nested n deep", [2**19, 2**21])("""
    from morvane.core.sorts import Ind, ParameterizedSort
    def make(n):
        a = b = Ind
        for _ in range(n):
            a, b = ParameterizedSort("L", (a,)), ParameterizedSort("L", (b,))
        return lambda: a == b
""")
# half the names registered, half not
case("name in signature, n lookups in n predicates", [2000, 8000])("""
    from morvane.core.signature import Signature
    from morvane.core.sorts import Ind
    def make(n):
        sig = Signature()
        for i in range(n):
            sig.register_predicate(f"p{i}", 1, (Ind,))
        names = [f"p{i}" for i in range(0, n, 2)] + [f"q{i}" for i in range(0, n, 2)]
        return lambda: [name in sig for name in names]
""")
case("Clause of n literals", [2**19, 2**21])("""
    from morvane.core.ast import PredicateApp
    from morvane.prover.clausifier import Clause, Literal
    def make(n):
        literals = frozenset(Literal(PredicateApp(f"p{i}", 0, ()), i % 2 == 0) for i in range(n))
        return lambda: Clause(literals)
""")
case("get_frame_axioms, n names", [2**18, 2**20])("""
    import random
    from morvane.constructive.resolution import get_frame_axioms
    def make(n):
        names = [f"p{i}" for i in range(n)]
        random.Random(0).shuffle(names)
        return lambda: get_frame_axioms(names)
""")



# --- classical engine ------------------------------------------------------
case("TheoremProver, premise P & (P & ... & P)", [5000, 20000])(CHAIN + """
    from morvane.prover.engine import TheoremProver
    def make(n):
        p = PredicateApp("P", 0, ())
        return lambda: TheoremProver().prove(p, [right(And, [p] * n)])
""")
case("TheoremProver, premise ((P & P) & ...) & P", [5000, 20000])(CHAIN + """
    from morvane.prover.engine import TheoremProver
    def make(n):
        p = PredicateApp("P", 0, ())
        return lambda: TheoremProver().prove(p, [left(And, [p] * n)])
""")
case("TheoremProver, goal P | (P | ... | P)", [5000, 20000])(CHAIN + """
    from morvane.prover.engine import TheoremProver
    def make(n):
        p = PredicateApp("P", 0, ())
        return lambda: TheoremProver().prove(right(Or, [p] * n), [p])
""")
case("TheoremProver, goal P -> (P -> ... -> P)", [5000, 20000])(CHAIN + """
    from morvane.prover.engine import TheoremProver
    def make(n):
        p = PredicateApp("P", 0, ())
        return lambda: TheoremProver().prove(right(Implies, [p] * n))
""")
case("TheoremProver, premise p0 | (p1 | ... | pn)", [5000, 20000])(CHAIN + """
    from morvane.prover.engine import SaturationError, TheoremProver
    def make(n):
        premise = right(Or, atoms(n + 1))
        def call():
            try:
                TheoremProver().prove(PredicateApp("q", 0, ()), [premise])
            except SaturationError:
                pass
        return call
""")
# the proof takes about 2n given clauses: the step bound out of the way
case("TheoremProver, p0 & ... & pn from p0, ..., pn", [250, 1000])(CHAIN + """
    from morvane.prover.engine import TheoremProver
    def make(n):
        ps = atoms(n + 1)
        return lambda: TheoremProver().prove(right(And, ps), ps, max_steps=10**9, timeout_sec=600)
""")
# P(c0), ..., P(c(n-1)) |- P(c(n/2)): a refutation of three steps
case("TheoremProver, P(c0), ..., P(cn) |- P(c(n/2))", [2000, 8000])("""
    from morvane.core.ast import Constant, PredicateApp
    from morvane.prover.engine import TheoremProver
    def make(n):
        ps = [PredicateApp("P", 1, (Constant(f"c{i}"),)) for i in range(n)]
        return lambda: TheoremProver().prove(ps[n // 2], ps, max_steps=10**9, timeout_sec=600)
""")
# forall x0 ... x(n-1). P(x0, ..., x(n-1)) |- P(c0, ..., c(n-1)), and |- q
MANY_VARIABLES = """
    from morvane.core.ast import Constant, Forall, PredicateApp, Variable
    from morvane.prover.engine import SaturationError, TheoremProver
    def premise(n):
        xs = [Variable(i) for i in range(n)]
        f = PredicateApp("P", n, tuple(xs))
        for x in reversed(xs):
            f = Forall(x, f)
        return f
"""
case("TheoremProver, all x0 ... xn. P(x0, ..., xn) |- P(c0, ..., cn)", [16000, 64000])(MANY_VARIABLES + """
    def make(n):
        f, goal = premise(n), PredicateApp("P", n, tuple(Constant(f"c{i}") for i in range(n)))
        return lambda: TheoremProver().prove(goal, [f], timeout_sec=600)
""")
case("TheoremProver, all x0 ... xn. P(x0, ..., xn) |- q", [16000, 64000])(MANY_VARIABLES + """
    def make(n):
        f = premise(n)
        def call():
            try:
                TheoremProver().prove(PredicateApp("q", 0, ()), [f], timeout_sec=600)
            except SaturationError:
                pass
        return call
""")



# --- matrix prover ---------------------------------------------------------
case("prove_tessar, p0 & ... & pn from p0, ..., pn", [500, 2000])(CHAIN + """
    from morvane.constructive.tessar import prove_tessar
    def make(n):
        ps = atoms(n + 1)
        return lambda: prove_tessar(right(And, ps), ps)
""")
case("prove_tessar, goal p0 & ... & pn alone", [10000, 40000])(CHAIN + """
    from morvane.constructive.tessar import prove_tessar
    def make(n):
        return lambda: prove_tessar(right(And, atoms(n + 1)), max_multiplicity=1)
""")
case("prove_prefixed_resolution, p0 & ... & pn from p0, ..., pn", [500, 2000])(CHAIN + """
    from morvane.constructive.resolution import prove_prefixed_resolution
    def make(n):
        ps = atoms(n + 1)
        return lambda: prove_prefixed_resolution(right(And, ps), ps)
""")
# One clause (or two) of n literals over n atoms, no pair of which factors
# (resolves): the candidate pairs are found by the atoms' hashes
PREFIXED_CLAUSES = """
    from morvane.core.ast import PredicateApp
    from morvane.constructive.prefix import Prefix, PrefixConstant
    from morvane.constructive.resolution import PrefixedClause, PrefixedLiteral
    def literals(n, polarity):
        at = Prefix((PrefixConstant("c0"),))
        return [PrefixedLiteral(at, polarity, PredicateApp(f"p{i}", 0, ())) for i in range(n)]
"""
case("factor_prefixed_clause, n literals, no pair", [2000, 8000])(PREFIXED_CLAUSES + """
    from morvane.constructive.resolution import factor_prefixed_clause
    def make(n):
        c = PrefixedClause(frozenset(literals(n, 1)))
        return lambda: factor_prefixed_clause(c)
""")
case("resolve_prefixed_clauses, n literals each, no pair", [2000, 8000])(PREFIXED_CLAUSES + """
    from morvane.constructive.resolution import resolve_prefixed_clauses
    def make(n):
        c1, c2 = PrefixedClause(frozenset(literals(n, 1))), PrefixedClause(frozenset(literals(n, 1)))
        return lambda: resolve_prefixed_clauses(c1, c2)
""")



# --- sequent prover --------------------------------------------------------
# (p0 -> p0) & ... & (pn -> pn): some 4n sequents, all by invertible rules
for shape in ("balanced", "right", "left"):
    case(f"prove_tornel, (p0 -> p0) & ... & (pn -> pn), {shape}", [1600, 6400])(CHAIN + f"""
    from morvane.constructive.tornel import prove_tornel
    def make(n):
        goal = {shape}(And, [Implies(p, p) for p in atoms(n + 1)])
        return lambda: prove_tornel(goal)
""")



# --- tableau prover --------------------------------------------------------
# p0 from p_n and (p_(i+1) -> (p_(i+1) -> p_i)): some 10 * 2^n nodes, all closed
case("prove_tableau, exponential proofs (nodes ~ 10 * 2^n)", [15, 17])("""
    from morvane.constructive.tableau import prove_tableau
    from propositional import exponential_proofs
    def make(n):
        goal, premises = exponential_proofs(n)
        return lambda: prove_tableau(goal, premises)
""")

# (p0 | ~p0) | ... | (pn | ~pn): no theorem; one branch of some 4n nodes, and
# a countermodel of n + 2 worlds, the root below all others
for shape in ("balanced", "right"):
    case(f"prove_tableau, (p0 | ~p0) | ... | (pn | ~pn), {shape}", [1600, 6400])(f"""
        from morvane.core.ast import Not, Or
        from morvane.constructive.tableau import prove_tableau
        from chains import atoms, {shape}
        def make(n):
            goal = {shape}(Or, [Or(p, Not(p)) for p in atoms(n + 1)])
            return lambda: prove_tableau(goal, max_depth=10**9, max_worlds=10**9)
    """)



CHILD = """
import json, resource, sys, time
sys.path.insert(0, {support!r})
sys.setrecursionlimit(10**6)
{setup}
call = make({n})
with open("/proc/self/statm") as fh:
    before = int(fh.read().split()[1]) * resource.getpagesize()
start = time.perf_counter()
try:
    call()
    how = "ok"
except BaseException as e:
    how = type(e).__name__
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({{"how": how, "seconds": elapsed, "before": before, "peak": peak}}))
"""


def run_one(python: str, setup: str, n: int, timeout: float) -> dict:
    code = CHILD.format(support=SUPPORT, setup=setup, n=n)
    try:
        proc = subprocess.run([python, "-c", code], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"how": f"over {timeout:g} s"}
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
        return {"how": f"exit {proc.returncode}: {tail[:60]}"}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def mb(n: float) -> str:
    return f"{n / 2**20:8.1f}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", action="append", help="interpreter to run (repeatable)")
    parser.add_argument("--sizes", help="comma-separated sizes instead of each case's own")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--only", help="run the cases whose name matches this regular expression")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    args = parser.parse_args()
    if args.list:
        for name, (_, sizes) in CASES.items():
            print(f"{name}  {sizes}")
        return 0
    pythons = args.python or [sys.executable]
    print(f"{'case':60} {'python':>12} {'n':>8} {'seconds':>9} {'MB before':>9} {'MB peak':>8}  growth")
    for name, (setup, sizes) in CASES.items():
        if args.only and not re.search(args.only, name):
            continue
        if args.sizes:
            sizes = [int(s) for s in args.sizes.split(",")]
        for python in pythons:
            label = os.path.basename(os.path.dirname(os.path.dirname(python))) if len(pythons) > 1 else ""
            prev = None
            for n in sizes:
                r = run_one(python, setup, n, args.timeout)
                if r["how"] != "ok" and "seconds" not in r:
                    print(f"{name:60} {label[-12:]:>12} {n:>8} {r['how']}", flush=True)
                    prev = None
                    continue
                growth = ""
                extra = r["peak"] - r["before"]
                if prev is not None and prev[0] > 0:
                    growth = f"{r['seconds'] / prev[0]:6.1f}x time"
                    if prev[1] > 2**20:
                        growth += f" {extra / prev[1]:6.1f}x memory"
                note = "" if r["how"] == "ok" else f"  ({r['how']})"
                print(f"{name:60} {label[-12:]:>12} {n:>8} {r['seconds']:9.3f} {mb(r['before'])} {mb(r['peak'])}  "
                      f"{growth}{note}", flush=True)
                prev = (r["seconds"], extra)
    return 0


if __name__ == "__main__":
    sys.exit(main())
