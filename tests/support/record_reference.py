"""The node classes written as the interpreter's own frozen, slotted records,
field for field: what `dataclasses` should report for the native classes,
and a base to derive records from the same way for comparison.  Only the
fields matter here: no validation, no caches computed."""
from abc import ABC
from dataclasses import MISSING, dataclass, field
from typing import Any

from morvane.core.ast import VariableKind
from morvane.core.sorts import Ind


@dataclass(frozen=True)
class Term(ABC):
    sort: Any = field(default=Ind, kw_only=True)


@dataclass(frozen=True)
class Formula(ABC):
    pass


def _record(name, base, fields, caches):
    """A frozen, slotted record with `fields` ((name, default) pairs, MISSING
    for none) and then the cache fields `caches`."""
    ns = {"__annotations__": {}, "__qualname__": name}
    for fname, default in fields:
        ns["__annotations__"][fname] = Any
        if default is not MISSING:
            ns[fname] = default
    for fname in caches:
        ns["__annotations__"][fname] = Any
        ns[fname] = field(init=False, repr=False, compare=False)
    return dataclass(frozen=True, slots=True)(type(name, (base,), ns))


_ = MISSING
Variable = _record("Variable", Term, [("id", _), ("kind", VariableKind.INDIVIDUAL)], [])
Constant = _record("Constant", Term, [("name", _)], [])
FunctionApp = _record("FunctionApp", Term, [("func", _), ("arity", _), ("args", _), ("return_sort", Ind)],
                      ["_hash_cache", "_free_vars"])
PredicateApp = _record("PredicateApp", Formula, [("pred", _), ("arity", _), ("args", _)], ["_hash_cache", "_free_vars"])
Equality = _record("Equality", Formula, [("left", _), ("right", _)], ["_hash_cache", "_free_vars"])
Not = _record("Not", Formula, [("operand", _)], ["_hash_cache"])
And, Or, Implies, Iff = (_record(n, Formula, [("left", _), ("right", _)], ["_hash_cache"])
                         for n in ("And", "Or", "Implies", "Iff"))
Forall, Exists = (_record(n, Formula, [("variable", _), ("body", _)], ["_hash_cache"]) for n in ("Forall", "Exists"))

CLASSES = [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists,
           Term, Formula]
