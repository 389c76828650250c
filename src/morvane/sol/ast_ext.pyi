"""Second-order quantifiers and the predicate and function variables they bind."""

from dataclasses import dataclass

from morvane.core.ast import Formula

@dataclass(frozen=True)
class PredicateVariable:
    name: str
    index: int
    arity: int

@dataclass(frozen=True)
class FunctionVariable:
    name: str
    index: int
    arity: int

@dataclass(frozen=True)
class ForallPred(Formula):
    variable: object
    body: Formula

@dataclass(frozen=True)
class ExistsPred(Formula):
    variable: object
    body: Formula

@dataclass(frozen=True)
class ForallFunc(Formula):
    variable: object
    body: Formula

@dataclass(frozen=True)
class ExistsFunc(Formula):
    variable: object
    body: Formula
