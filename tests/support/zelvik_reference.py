"""Possible-worlds models of morvane.constructive.zelvik written in plain Python.

For comparison only: the tests run the same cases against it and the native
module, and the tableau reference (tableau_reference.py) builds its
countermodels with it.  Every operation is the plain procedure: closure and
monotonicity recomputed over the whole model, forcing without memory.
"""

from __future__ import annotations

from dataclasses import dataclass

from morvane.core.ast import And, Formula, Iff, Implies, Not, Or, PredicateApp  # noqa: F401
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, VERUM, _is_atomic, _is_falsum, _is_verum  # noqa: F401

__all__ = ["World", "ZelvikModel"]


def _type_error(param, expected, value):
    return TypeError(
        f"Argument '{param:.200}' has incorrect type (expected {expected:.200}, got {type(value).__name__:.200})"
    )


@dataclass(frozen=True, slots=True)
class World:
    id: int
    name: str

    def __str__(self):
        return self.name

    def __repr__(self):
        return f"World(id={self.id}, name={self.name})"


class ZelvikModel:
    def __init__(self, worlds=None, relations=None, valuations=None):
        if worlds is not None and type(worlds) is not list:
            raise _type_error("worlds", "list", worlds)
        if relations is not None and type(relations) is not dict:
            raise _type_error("relations", "dict", relations)
        if valuations is not None and type(valuations) is not dict:
            raise _type_error("valuations", "dict", valuations)
        self.worlds = list(worlds) if worlds is not None else []
        self.relations = {k: set(v) for k, v in relations.items()} if relations is not None else {}
        self.valuations = {k: set(v) for k, v in valuations.items()} if valuations is not None else {}

    def add_world(self, world):
        if world not in self.worlds:
            self.worlds.append(world)
        if world not in self.relations:
            self.relations[world] = {world}
        else:
            self.relations[world].add(world)
        if world not in self.valuations:
            self.valuations[world] = set()

    def add_relation(self, source, target):
        self.add_world(source)
        self.add_world(target)
        self.relations[source].add(target)
        self._compute_transitive_closure()
        self._enforce_monotonicity()

    def _compute_transitive_closure(self):
        for w in self.worlds:
            if w not in self.relations:
                self.relations[w] = set()
            self.relations[w].add(w)
        changed = True
        while changed:
            changed = False
            for u in self.worlds:
                for v in list(self.relations.get(u, ())):
                    for x in list(self.relations.get(v, ())):
                        if x not in self.relations[u]:
                            self.relations[u].add(x)
                            changed = True

    def _enforce_monotonicity(self):
        changed = True
        while changed:
            changed = False
            for u in self.worlds:
                for v in list(self.relations.get(u, ())):
                    if v == u:
                        continue
                    for a in list(self.valuations.get(u, ())):
                        if a not in self.valuations.get(v, ()):
                            self.valuations.setdefault(v, set()).add(a)
                            changed = True

    def add_valuation(self, world, formula):
        self.add_world(world)
        self.valuations[world].add(formula)
        for w in self.accessible_worlds(world):
            self.valuations.setdefault(w, set()).add(formula)

    def is_accessible(self, source, target):
        return target in self.relations.get(source, ())

    def accessible_worlds(self, world):
        if world not in self.relations:
            return {world}
        return set(self.relations[world])

    def evaluate(self, formula, world):
        if _is_falsum(formula):
            return False
        if _is_verum(formula):
            return True
        if _is_atomic(formula):
            return formula in self.valuations.get(world, ())
        if isinstance(formula, Not):
            for w in self.accessible_worlds(world):
                if self.evaluate(formula.operand, w):
                    return False
            return True
        if isinstance(formula, And):
            return self.evaluate(formula.left, world) and self.evaluate(formula.right, world)
        if isinstance(formula, Or):
            return self.evaluate(formula.left, world) or self.evaluate(formula.right, world)
        if isinstance(formula, Implies):
            for w in self.accessible_worlds(world):
                if self.evaluate(formula.left, w) and not self.evaluate(formula.right, w):
                    return False
            return True
        # an equivalence
        first = Implies(left=formula.left, right=formula.right)
        second = Implies(left=formula.right, right=formula.left)
        return self.evaluate(first, world) and self.evaluate(second, world)

    def to_dict(self):
        worlds = [w.name for w in self.worlds]
        relations = {w.name: sorted(v.name for v in self.relations.get(w, ())) for w in self.worlds}
        valuations = {w.name: sorted(to_string(f) for f in self.valuations.get(w, ())) for w in self.worlds}
        return {"worlds": worlds, "relations": relations, "valuations": valuations}

    def to_string(self):
        lines = ["Zelvik Model (W, <=, V):"]
        lines.append("  Worlds: " + (", ".join(w.name for w in self.worlds) if self.worlds else "empty"))
        lines.append("  Accessibility Relation (<=):")
        for w in self.worlds:
            succ = sorted(v.name for v in self.relations.get(w, ()))
            lines.append(f"    {w.name} <= {{{', '.join(succ)}}}")
        lines.append("  Valuations V(w):")
        for w in self.worlds:
            texts = sorted(to_string(f) for f in self.valuations.get(w, ()))
            lines.append(f"    V({w.name}) = {{{', '.join(texts) if texts else 'empty'}}}")
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()
