"""The sequent search of morvane.constructive.tornel written in plain Python.

For comparison only: the benchmark measures the native prover against it,
and the tests check that both find the very same proofs.  It follows the
search rule by rule: no memo, every premise a new tuple and a new `Sequent`.
"""

from __future__ import annotations

from morvane.core.ast import And, Implies, Or
from morvane.constructive.common import _is_atomic, _is_falsum, _is_verum, normalize_formula
from morvane.constructive.tornel import Sequent, TornelProofNode, TornelProofTree


class ReferenceProver:
    def __init__(self) -> None:
        self.searched = 0

    def prove(self, target, premises=None):
        goal = normalize_formula(target)
        ants = [normalize_formula(p) for p in premises or []]
        node = self._search(Sequent(antecedents=tuple(ants), succedent=goal))
        return None if node is None else TornelProofTree(root=node)

    def _search(self, seq):
        self.searched += 1
        gamma = list(seq.antecedents)
        goal = seq.succedent

        def node(rule, *premises):
            return TornelProofNode(sequent=seq, rule=rule, premises=tuple(premises))

        def sub(ants, succ):
            return self._search(Sequent(antecedents=tuple(ants), succedent=succ))

        def rest(i):
            return gamma[:i] + gamma[i + 1 :]

        if _is_verum(goal):
            return node("R_Top")
        for a in gamma:
            if _is_falsum(a):
                return node("L_Bot")
        if goal in gamma:
            return node("Ax")
        if isinstance(goal, Implies):
            p = sub(gamma + [goal.left], goal.right)
            return None if p is None else node("R_Imp", p)
        if isinstance(goal, And):
            p1 = sub(gamma, goal.left)
            if p1 is None:
                return None
            p2 = sub(gamma, goal.right)
            return None if p2 is None else node("R_And", p1, p2)
        for i, a in enumerate(gamma):
            if isinstance(a, And):
                p = sub(rest(i) + [a.left, a.right], goal)
                return None if p is None else node("L_And", p)
        for i, a in enumerate(gamma):
            if isinstance(a, Or):
                p1 = sub(rest(i) + [a.left], goal)
                if p1 is None:
                    return None
                p2 = sub(rest(i) + [a.right], goal)
                return None if p2 is None else node("L_Or", p1, p2)
        for i, a in enumerate(gamma):
            if isinstance(a, Implies) and _is_atomic(a.left) and a.left in gamma:
                p = sub(rest(i) + [a.right], goal)
                return None if p is None else node("L_Imp_Atom", p)
        for i, a in enumerate(gamma):
            if isinstance(a, Implies) and isinstance(a.left, And):
                db = Implies(left=a.left.right, right=a.right)
                cdb = Implies(left=a.left.left, right=db)
                p = sub(rest(i) + [cdb], goal)
                return None if p is None else node("L_Imp_And", p)
        for i, a in enumerate(gamma):
            if isinstance(a, Implies) and isinstance(a.left, Or):
                cb = Implies(left=a.left.left, right=a.right)
                db = Implies(left=a.left.right, right=a.right)
                p = sub(rest(i) + [cb, db], goal)
                return None if p is None else node("L_Imp_Or", p)
        if isinstance(goal, Or):
            p = sub(gamma, goal.left)
            if p is not None:
                return node("R_Or1", p)
            p = sub(gamma, goal.right)
            if p is not None:
                return node("R_Or2", p)
        for i, a in enumerate(gamma):
            if isinstance(a, Implies) and isinstance(a.left, Implies):
                c, d = a.left.left, a.left.right
                db = Implies(left=d, right=a.right)
                p1 = sub(rest(i) + [db, c], d)
                if p1 is None:
                    continue
                p2 = sub(rest(i) + [a.right], goal)
                if p2 is not None:
                    return node("L_Imp_Imp", p1, p2)
        return None


def prove_reference(formula, premises=None):
    return ReferenceProver().prove(formula, premises)


class SearchTooLong(Exception):
    """The bounded search gave up."""


class BoundedReferenceProver(ReferenceProver):
    """The same search, giving up after `steps` sequents (the plain
    backtracking takes minutes on a few small formulas)."""

    def __init__(self, steps):
        super().__init__()
        self.steps = steps

    def _search(self, seq):
        if self.searched >= self.steps:
            raise SearchTooLong
        return super()._search(seq)


def prove_bounded(formula, premises=None, steps=200_000):
    """prove_reference, or SearchTooLong after `steps` sequents."""
    return BoundedReferenceProver(steps).prove(formula, premises)
