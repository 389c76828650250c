"""A plain-Python rendering of the formula node classes, for comparison only:
frozen, slotted dataclasses whose compound nodes cache their hash (and, for
atoms, their free variables) in __post_init__."""
from __future__ import annotations

import os
import sys
from abc import ABC
from dataclasses import dataclass, field
from enum import Enum
from typing import Any

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))

from canonical_reference import free_variables_over  # noqa: E402


class VariableKind(Enum):
    INDIVIDUAL = "INDIVIDUAL"
    PREDICATE = "PREDICATE"
    FUNCTION = "FUNCTION"


IND = "Ind"


@dataclass(frozen=True)
class Term(ABC):
    sort: Any = field(default=IND, kw_only=True)


@dataclass(frozen=True)
class Formula(ABC):
    pass


@dataclass(frozen=True, slots=True)
class Variable(Term):
    id: int
    kind: VariableKind = VariableKind.INDIVIDUAL

    def __post_init__(self):
        if self.id < 0:
            raise ValueError(f"Variable ID must be non-negative, got {self.id}.")


@dataclass(frozen=True, slots=True)
class Constant(Term):
    name: str

    def __post_init__(self):
        if not self.name:
            raise ValueError("Constant name cannot be empty.")


@dataclass(frozen=True, slots=True)
class PredicateApp(Formula):
    pred: Any
    arity: int
    args: tuple
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: frozenset = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        if isinstance(self.pred, str) and not self.pred:
            raise ValueError("Predicate name cannot be empty.")
        if self.arity < 0:
            raise ValueError("bad arity")
        if len(self.args) != self.arity:
            raise ValueError("bad count")
        object.__setattr__(self, "_hash_cache", hash((self.__class__, self.pred, self.arity, self.args)))
        fv = set()
        for a in self.args:
            fv.update(free_variables(a))
        object.__setattr__(self, "_free_vars", frozenset(fv))

    def __hash__(self):
        return self._hash_cache


def _binary(name):
    @dataclass(frozen=True, slots=True)
    class Binary(Formula):
        left: Any
        right: Any
        _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)

        def __post_init__(self):
            object.__setattr__(self, "_hash_cache", hash((self.__class__, self.left, self.right)))

        def __hash__(self):
            return self._hash_cache

    Binary.__name__ = Binary.__qualname__ = name
    return Binary


And = _binary("And")
Or = _binary("Or")
Implies = _binary("Implies")


@dataclass(frozen=True, slots=True)
class Not(Formula):
    operand: Any
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash_cache", hash((self.__class__, self.operand)))

    def __hash__(self):
        return self._hash_cache


free_variables = free_variables_over(sys.modules[__name__])
