"""The clausal module under stress: deep formulas, shared subformulas,
distributions too large to finish (interrupted, or out of memory), and
reference counts."""
import gc
import os
import subprocess
import sys
import textwrap

import pytest

from morvane.core.ast import And, Exists, Forall, Iff, Implies, Not, Or, Variable
from morvane.core.sorts import Ind
import morvane.prover.clausifier as C

import clausifier_reference as reference
from clausifier_cases import atom, exponential, iff_chain
from deep import DEPTH, SANITIZED, deep_formula
from interrupts import interrupt_after

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
STEPS = ["eliminate_implications", "to_nnf", "standardize_variables", "skolemize", "drop_universals",
         "distribute_cnf", "formula_to_clauses", "to_cnf", "negate_and_clausify"]


def distinct_nodes(f):
    seen, stack = set(), [f]
    while stack:
        n = stack.pop()
        if id(n) in seen:
            continue
        seen.add(id(n))
        for name in ("operand", "left", "right", "body"):
            child = getattr(n, name, None)
            if child is not None:
                stack.append(child)
    return len(seen)


# ---------------------------------------------------------------- depth

@pytest.mark.parametrize("step", STEPS)
def test_deep_formulas_never_crash(step, deep_recursion_limit):
    chain = atom("P")
    for _ in range(DEPTH):
        chain = And(atom("Q"), chain)
    for f in (deep_formula(DEPTH), chain, Not(Not(chain)), Forall(Variable(0), chain)):
        try:
            getattr(C, step)(f)
        except RecursionError:
            pass
        except (ValueError, AssertionError):
            assert step in ("formula_to_clauses", "distribute_cnf", "skolemize", "drop_universals")


def test_moderately_deep_formulas_work():
    x = Variable(0)
    f = atom("P", x)
    for i in range(500):
        f = Forall(Variable(i), Exists(Variable(i + 1), Or(f, atom("Q", Variable(i)))))
    C.reset_skolem_counters()
    clauses = C.to_cnf(f)
    assert len(clauses) == 1 and len(next(iter(clauses)).literals) == 501


# ---------------------------------------------------------------- sharing

def test_shared_subformulas_are_converted_once():
    f = iff_chain(60)  # unfolded: about 2**60 nodes
    e = C.eliminate_implications(f)
    n = C.to_nnf(f)
    s = C.standardize_variables(n)
    d = C.drop_universals(C.skolemize(s))
    for g in (e, n, s, d):
        assert distinct_nodes(g) < 2000
    small = iff_chain(4)
    assert C.to_nnf(small) == reference.to_nnf(small)
    assert C.standardize_variables(C.to_nnf(small)) == reference.standardize_variables(reference.to_nnf(small))


def test_shared_subformulas_in_the_pipeline():
    for n in range(1, 5):  # (the rendering's distribution takes too long beyond)
        f = iff_chain(n)
        assert [str(c) for c in C.to_cnf(f)] == [str(c) for c in reference.to_cnf(f)]
    for n in (5, 8, 11):
        clauses = C.to_cnf(iff_chain(n))
        assert len(clauses) == 2 ** n and all(len(c.literals) == n + 1 for c in clauses)


def test_distribution_result_is_shared():
    f = exponential(8, 2)  # 256 clauses of 8 literals
    got = C.distribute_cnf(f)
    assert got == reference.distribute_cnf(f)
    assert distinct_nodes(got) < 2 * 256 * 8


# ---------------------------------------------------------------- too large to finish

@pytest.mark.parametrize("step", ["to_cnf", "distribute_cnf"])
def test_keyboard_interrupt_stops_the_distribution(step):
    f = exponential(40)
    with pytest.raises(KeyboardInterrupt), interrupt_after(0.3):
        getattr(C, step)(f)
    assert len(C.to_cnf(exponential(2))) == 9


# The address sanitizer reserves its shadow memory as address space: a limit
# on the address space stops the sanitizer itself.
@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("step", ["to_cnf", "distribute_cnf"])
def test_memory_running_out_is_a_memory_error(step):
    script = textwrap.dedent(f"""
        import resource, sys
        sys.path.insert(0, {SUPPORT!r})
        from clausifier_cases import exponential
        import morvane.prover.clausifier as C
        C.to_cnf(exponential(2))
        with open("/proc/self/statm") as fh:
            used = int(fh.read().split()[0]) * resource.getpagesize()
        limit = used + (512 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            C.{step}(exponential(40))
        except MemoryError:
            print("MemoryError")
        print(len(C.to_cnf(exponential(3))))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["MemoryError", "27"]


# Clauses of many literals over atoms with many variables: their records
# take several times what the distribution itself holds.  What the records
# will take is measured before they are built, so a set too large for the
# memory left is refused by name instead of running out of memory (or,
# without a limit, driving the machine into swap) while it is built.
@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_clause_records_are_measured_before_they_are_built():
    script = textwrap.dedent(f"""
        import resource, sys
        from morvane.core.ast import And, Or, PredicateApp, Variable
        import morvane.prover.clausifier as C
        def atom(i, j):
            return PredicateApp(f"a{{i}}_{{j}}", 4, tuple(Variable(100 * i + 10 * j + v) for v in range(4)))
        f = And(atom(0, 0), atom(0, 1))
        for i in range(1, 17):
            f = Or(f, And(atom(i, 0), atom(i, 1)))  # 2**17 clauses of 17 literals and 68 variables
        C.to_cnf(atom(0, 0))
        with open("/proc/self/statm") as fh:
            used = int(fh.read().split()[0]) * resource.getpagesize()
        limit = used + (512 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            print(len(C.to_cnf(f)))
        except MemoryError as e:
            print(e)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() in ("131072", "the clauses of the CNF distribution does not fit in memory")


# ---------------------------------------------------------------- references

def _churn(x):
    y = Variable(x.id + 1)
    p = atom("P", x, y)
    f = Forall(x, Implies(Exists(y, p), Iff(Not(p), Or(atom("Q"), And(p, atom("R", x))))))
    for _ in range(20):
        C.reset_skolem_counters()
        g = f
        for step in STEPS[:6]:
            g = getattr(C, step)(g)
        clauses = C.to_cnf(f)
        C.negate_and_clausify(f)
        C.formula_to_clauses(C.distribute_cnf(C.drop_universals(C.skolemize(C.to_nnf(f)))))
        for c in clauses:
            c.substitute({x: y})
            str(c)
            c.free_variables()
            for lit in c.literals:
                lit.negate().substitute({y: x})
        for bad in (Implies(p, x), And(p, None)):
            for step in STEPS:
                try:
                    getattr(C, step)(bad)
                except Exception:
                    pass


def test_reference_counts_are_balanced():
    x = Variable(30)
    _churn(x)
    gc.collect()
    before = sys.getrefcount(x), sys.getrefcount(Ind), sys.getrefcount(C.Literal)
    _churn(x)
    gc.collect()
    after = sys.getrefcount(x), sys.getrefcount(Ind), sys.getrefcount(C.Literal)
    assert after == before
