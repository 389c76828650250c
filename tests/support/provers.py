"""The provers of the package as one table, for the tests every prover must
pass alike (deep input, Ctrl-C, other threads, small stacks).

Each entry calls its prover on (target, premises) and knows a problem on
which the prover searches for a long time, and how its result says
"proved"."""
from dataclasses import dataclass
from typing import Callable

from morvane.core.ast import And, Exists, Forall, Implies, PredicateApp, Variable
from morvane.prover.engine import ResourceLimitError, SaturationError
from morvane.prover.proof import ProofDAG

from propositional import P, equivalences_imply_all, many_contractions, pigeonhole


def _serial_order():
    """From a serial, transitive relation, some element related to itself:
    a first-order non-theorem the classical engine searches for long."""
    x, y, z = Variable(0), Variable(1), Variable(2)
    r = lambda a, b: PredicateApp("r", 2, (a, b))  # noqa: E731
    return Exists(x, r(x, x)), [Forall(x, Exists(y, r(x, y))),
                                Forall(x, Forall(y, Forall(z, Implies(And(r(x, y), r(y, z)), r(x, z)))))]


def _tornel(target, premises):
    from morvane.constructive.tornel import prove_tornel
    return prove_tornel(target, premises)


def _tableau(target, premises):
    from morvane.constructive.tableau import prove_tableau
    return prove_tableau(target, premises, max_depth=10**6)


def _tessar(target, premises):
    from morvane.constructive.tessar import prove_tessar
    return prove_tessar(target, premises)


def _prefixed(target, premises):
    from morvane.constructive.resolution import prove_prefixed_resolution
    return prove_prefixed_resolution(target, premises, max_multiplicity=3)


def _translation(target, premises):
    from morvane.constructive.resolution import prove_translation_resolution
    return prove_translation_resolution(target, premises, max_steps=10**12)


def _engine(target, premises):
    from morvane.prover.engine import TheoremProver
    return TheoremProver().prove(target, premises, max_steps=10**12, timeout_sec=600)


@dataclass(frozen=True)
class Prover:
    prove: Callable
    hard: Callable  # () -> (target, premises) on which the search runs for seconds
    proved: Callable  # result -> whether it says "proved"
    interrupt: float = 0.3  # seconds into the hard search a test sends Ctrl-C
    answers: tuple = ()  # exceptions that answer a call (no proof, a named resource error)
    # Whether any error of the search (RecursionError included) reads as
    # "not proved": the translation prover answers None for every exception
    # of the engine it calls.
    any_error_is_no_proof: bool = False


PROVERS = {
    "tornel": Prover(_tornel, lambda: pigeonhole(9), lambda r: r is not None),
    # The tableau of the pigeonholes grows until it would not fit in memory:
    # for seconds where gigabytes are free, a tenth of one where half of one is.
    "tableau": Prover(_tableau, lambda: pigeonhole(5), lambda r: r.is_valid, interrupt=0.07),
    # The matrix provers refuse formulas whose paths do not fit.
    "tessar": Prover(_tessar, equivalences_imply_all, lambda r: r is not None, answers=(MemoryError,)),
    "prefixed resolution": Prover(_prefixed, equivalences_imply_all, lambda r: r is not None,
                                  answers=(MemoryError,)),
    "translation resolution": Prover(_translation, lambda: many_contractions(6), lambda r: r is not None and r.is_valid,
                                     any_error_is_no_proof=True),
    "classical engine": Prover(_engine, _serial_order, lambda r: isinstance(r, ProofDAG),
                               answers=(SaturationError, ResourceLimitError)),
}


def conjunction_chain(depth):
    """(((P & P) & P) ... & P), `depth` conjunctions deep: proved from P by
    every prover, with one step per level."""
    f = P
    for _ in range(depth):
        f = And(f, P)
    return f
