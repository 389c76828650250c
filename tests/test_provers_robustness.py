"""What every prover must do alike, as one table over the provers: answer
Ctrl-C in the middle of a long search, let other threads run meanwhile, and
take input deeper than the stack holds (on the main thread and on threads
with small stacks) with a proof or RecursionError, never a crash."""
import pytest

from child import run_child
from deep import STACK_SCALE
from interrupts import interrupt_after, ticking_thread
from propositional import P
from provers import PROVERS, conjunction_chain

NAMES = list(PROVERS)


@pytest.mark.parametrize("name", NAMES)
def test_keyboard_interrupt_stops_the_search(name):
    prover = PROVERS[name]
    with pytest.raises(KeyboardInterrupt), interrupt_after(prover.interrupt):
        prover.prove(*prover.hard())


@pytest.mark.parametrize("name", NAMES)
def test_other_threads_run_during_the_search(name):
    prover = PROVERS[name]
    with ticking_thread() as ticks:
        with pytest.raises(KeyboardInterrupt), interrupt_after(prover.interrupt):
            prover.prove(*prover.hard())
    assert len(ticks) > 5


@pytest.mark.parametrize("name", NAMES)
def test_deep_input_is_proved_or_too_deep(name, deep_recursion_limit):
    prover = PROVERS[name]
    # As deep as every prover's stack allows: proved.
    assert prover.proved(prover.prove(conjunction_chain(2_000 // STACK_SCALE), [P]))
    # Deeper than the stack holds: proved, or RecursionError.
    try:
        result = prover.prove(conjunction_chain(200_000 // STACK_SCALE), [P])
    except RecursionError:
        return
    assert prover.proved(result)


SMALL_STACKS = """
import sys
sys.setrecursionlimit(10**6)
from morvane.core.ast import Implies
from propositional import P
from provers import PROVERS, conjunction_chain
from small_stack import SIZES, chain, on_thread

prover = PROVERS[{name!r}]
# Results are freed on the main thread: from CPython 3.13 on, freeing a deep
# graph of ordinary objects (a tableau of a deep formula) overflows a small
# thread stack in the interpreter's own deallocation, whoever built it.
kept = []

def outcome(f):
    try:
        result = prover.prove(f, [P])
        kept.append(result)
        return "proved" if prover.proved(result) else "not proved"
    except Exception as e:
        return type(e)

def implications(depth):  # P -> (P -> ... (P -> P)): proved with one step per level
    f = P
    for _ in range(depth):
        f = Implies(P, f)
    return f

formulas = [g(d) for d in range(0, 300, 7) for g in (conjunction_chain, implications)] + [conjunction_chain(20)]
expected = [outcome(f) for f in formulas]  # on the main thread's stack
deep = chain(20_000, quantifiers=False)
for size in SIZES:
    # Deeper than any of these stacks: RecursionError, or an answer.
    [(how, result)] = on_thread(size, [(outcome, deep)])
    assert how == "ok" and result in (RecursionError, "proved", "not proved") + prover.answers, (size, result)
    # Where the stack suffices, a small one finds what the main thread finds.
    found = [result for _, result in on_thread(size, [(outcome, f) for f in formulas])]
    for f, mine, theirs in zip(formulas, found, expected):
        too_deep = mine is RecursionError or (prover.any_error_is_no_proof and mine == "not proved")
        assert mine == theirs or too_deep, (size, mine, theirs)
assert expected[-1] == "proved"
assert on_thread(256 * 1024, [(outcome, formulas[-1])]) == [("ok", "proved")]
print("ok")
"""


@pytest.mark.parametrize("name", NAMES)
def test_deep_input_on_small_stacks_raises_recursion_error(name):
    assert run_child(SMALL_STACKS.format(name=name)).strip() == "ok"
