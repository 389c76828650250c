"""The sequent prover's SAT solver against brute force.

The solver is C++ inside the extension module; the test compiles it with a
small driver (tests/support/sat_driver.cpp) and feeds it random incremental
problems: clauses added between calls, assumptions per call.  Every model
must satisfy all clauses and assumptions; every "no" must be true, with a
core that is a subset of the assumptions and already unsatisfiable.
"""

from __future__ import annotations

import itertools
import os
import random
import shutil
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
SOURCES = [
    os.path.join(ROOT, "tests", "support", "sat_driver.cpp"),
    os.path.join(ROOT, "src", "native", "src", "constructive", "tornel", "sat.cpp"),
    os.path.join(ROOT, "src", "native", "src", "kit", "budget.cpp"),
]
COMPILER = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++") or shutil.which("clang++")


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    if COMPILER is None:
        pytest.skip("no C++ compiler")
    exe = str(tmp_path_factory.mktemp("sat") / "sat_driver")
    flags = ["-std=c++20", "-O1", "-g", "-fsanitize=address,undefined", "-fno-sanitize-recover=all"]
    cmd = [COMPILER, *flags, "-I", os.path.join(ROOT, "src", "native", "src"), *SOURCES, "-o", exe]
    if subprocess.run(cmd, capture_output=True).returncode != 0:
        flags = ["-std=c++20", "-O1"]  # no sanitizer runtime here
        cmd = [COMPILER, *flags, "-I", os.path.join(ROOT, "src", "native", "src"), *SOURCES, "-o", exe]
        subprocess.run(cmd, check=True, capture_output=True)
    return exe


def satisfiable(n, clauses, fixed=()):
    for bits in itertools.product((False, True), repeat=n):
        def val(x):
            return bits[abs(x) - 1] == (x > 0)
        if all(val(x) for x in fixed) and all(any(val(x) for x in c) for c in clauses):
            return True
    return False


def random_clause(rng, n):
    k = rng.choice((1, 2, 2, 3, 3, 3, 4))
    return [rng.choice((1, -1)) * rng.randint(1, n) for _ in range(k)]


@pytest.mark.parametrize("seed", range(8))
def test_incremental_solving_agrees_with_brute_force(driver, seed):
    rng = random.Random(seed)
    script, checks = [], []
    for _ in range(20):  # independent problems, one solver each
        n = rng.randint(1, 10)
        problem_script = [f"v {n}"]
        clauses = []
        calls = []
        for _ in range(rng.randint(1, 6)):
            for _ in range(rng.randint(0, int(n * 2.5))):
                c = random_clause(rng, n)
                clauses.append(c)
                problem_script.append("c " + " ".join(map(str, c)) + " 0")
            assumptions = [rng.choice((1, -1)) * rng.randint(1, n) for _ in range(rng.randint(0, 4))]
            problem_script.append("s " + " ".join(map(str, assumptions)) + " 0")
            calls.append((list(clauses), assumptions))
        script.append(problem_script)
        checks.append((n, calls))
    for problem_script, (n, calls) in zip(script, checks):
        out = subprocess.run([driver], input="\n".join(problem_script) + "\n", capture_output=True, text=True,
                             check=True).stdout.split("\n")
        for line, (clauses, assumptions) in zip(out, calls):
            words = line.split()
            if words[0] == "SAT":
                values = [w == "1" for w in words[1:]]
                assert len(values) == n

                def val(x):
                    return values[abs(x) - 1] == (x > 0)
                assert all(val(x) for x in assumptions)
                assert all(any(val(x) for x in c) for c in clauses)
            else:
                assert words[0] == "UNSAT"
                core = [int(w) for w in words[1:]]
                assert set(core) <= set(assumptions)
                assert not satisfiable(n, clauses, core)


def test_hard_unsatisfiable_problem(driver):
    # Pigeonhole: 6 pigeons, 5 holes; forces real conflict analysis and restarts.
    p, h = 6, 5
    var = lambda i, j: i * h + j + 1  # noqa: E731
    lines = [f"v {p * h}"]
    for i in range(p):
        lines.append("c " + " ".join(str(var(i, j)) for j in range(h)) + " 0")
    for j in range(h):
        for a in range(p):
            for b in range(a + 1, p):
                lines.append(f"c {-var(a, j)} {-var(b, j)} 0")
    lines.append("s 0")
    lines.append(f"s {var(0, 0)} 0")
    out = subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    assert out[0] == "UNSAT"
    assert out[1] == "UNSAT"


def test_satisfiable_large_random_problem(driver):
    # A planted solution keeps the problem satisfiable at any size.
    rng = random.Random(7)
    n = 300
    planted = [rng.choice((1, -1)) * (v + 1) for v in range(n)]
    lines = [f"v {n}"]
    clauses = []
    for _ in range(1200):
        c = [rng.choice((1, -1)) * rng.randint(1, n) for _ in range(3)]
        if not any(x in planted for x in c):
            c[0] = planted[abs(c[0]) - 1]
        clauses.append(c)
        lines.append("c " + " ".join(map(str, c)) + " 0")
    lines.append("s 0")
    out = subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split()
    assert out[0] == "SAT"
    values = [w == "1" for w in out[1:]]
    assert all(any(values[abs(x) - 1] == (x > 0) for x in c) for c in clauses)
