"""Nodes answer the interpreter's record facility (`dataclasses`) as frozen
records would, and records derived from the node classes with @dataclass
build valid nodes."""
import copy
import dataclasses
import inspect
from dataclasses import FrozenInstanceError, dataclass

import pytest

import record_reference as ref
from morvane.core import ast
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, Formula, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Term,
    Variable, VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Bool, Ind, Nat

from formulas import P, c, f, x

NATIVE = [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists,
          Term, Formula]
p, q = P(name="p"), P(name="q")


def describe(cls):
    return [(fl.name, fl.init, fl.repr, fl.compare, fl.kw_only, fl.default) for fl in dataclasses.fields(cls)]


@pytest.mark.parametrize("native, reference", list(zip(NATIVE, ref.CLASSES)), ids=lambda c: c.__name__)
def test_fields_are_those_of_frozen_records(native, reference):
    assert dataclasses.is_dataclass(native)
    assert describe(native) == describe(reference)
    assert native.__dataclass_params__.frozen and native.__dataclass_params__.eq


def test_field_order_of_the_table():
    names = {cls.__name__: [fl.name for fl in dataclasses.fields(cls)] for cls in NATIVE}
    assert names["Variable"] == ["sort", "id", "kind"]
    assert names["FunctionApp"] == ["sort", "func", "arity", "args", "return_sort", "_hash_cache", "_free_vars"]
    assert names["Equality"] == ["left", "right", "_hash_cache", "_free_vars"]
    assert names["Forall"] == ["variable", "body", "_hash_cache"] and names["Formula"] == []
    node = Not(p)
    assert dataclasses.is_dataclass(node) and dataclasses.fields(node) == dataclasses.fields(Not)


@pytest.mark.parametrize("node, changes, expected", [
    (Not(p), {"operand": q}, Not(q)),
    (Variable(0), {"id": 4, "kind": VariableKind.PREDICATE}, Variable(4, VariableKind.PREDICATE)),
    (Variable(0), {"sort": Nat}, Variable(0, sort=Nat)),
    (Constant("a"), {"name": "b"}, Constant("b")),
    (f(x(0)), {"return_sort": Nat}, FunctionApp("f", 1, (x(0),), Nat)),
    (f(x(0)), {"sort": Nat}, f(x(0))),  # the sort always follows return_sort
    (P(x(0)), {"args": (c(),)}, P(c())),
    (And(p, q), {"right": p}, And(p, p)),
    (Forall(x(0), P(x(0))), {"variable": x(1)}, Forall(x(1), P(x(0)))),
])
def test_replace_builds_a_new_node(node, changes, expected):
    new = dataclasses.replace(node, **changes)
    assert new == expected and type(new) is type(expected) and hash(new) == hash(expected) and new is not node
    if hasattr(copy, "replace"):
        assert copy.replace(node, **changes) == expected


@pytest.mark.parametrize("node, changes, error", [
    (Variable(0), {"id": -1}, InvalidFormulaError),
    (P(x(0)), {"arity": 2}, InvalidFormulaError),
    (f(x(0)), {"func": ""}, InvalidFormulaError),
    (Not(p), {"_hash_cache": 1}, (ValueError, TypeError)),  # which one depends on the interpreter's version
    (Not(p), {"operand": p, "bogus": 1}, TypeError),
    (And(p, q), {"left": [1]}, TypeError),  # unhashable
])
def test_replace_validates(node, changes, error):
    with pytest.raises(error):
        dataclasses.replace(node, **changes)


def test_asdict_and_astuple():
    atom = P(x(0))
    node = Not(atom)
    x0 = {"sort": Ind, "id": 0, "kind": VariableKind.INDIVIDUAL}
    atom_dict = {"pred": "P", "arity": 1, "args": (x0,), "_hash_cache": hash(atom), "_free_vars": frozenset({x(0)})}
    assert dataclasses.asdict(node) == {"operand": atom_dict, "_hash_cache": hash(node)}
    assert dataclasses.astuple(node) == (("P", 1, ((Ind, 0, VariableKind.INDIVIDUAL),), hash(atom),
                                          frozenset({x(0)})), hash(node))


def test_assignment_stays_refused():
    node = Not(p)
    for name, value in (("operand", q), ("_hash_cache", 1)):
        with pytest.raises(FrozenInstanceError):
            setattr(node, name, value)
        with pytest.raises(AttributeError):
            object.__setattr__(node, name, value)
    with pytest.raises(FrozenInstanceError):
        object.__delattr__(node, "operand")
    assert node.operand is p and node == Not(p)


# --- records derived with @dataclass ---------------------------------------------------

def derive(base, **options):
    """`@dataclass(frozen=True) class Tagged(base): tag: str` (the tag has a
    default where the base's fields end with one)."""
    has_default = any(fl.default is not dataclasses.MISSING and fl.init and not fl.kw_only
                      for fl in dataclasses.fields(base))
    ns = {"__annotations__": {"tag": str}, "__qualname__": f"Tagged{base.__name__}"}
    if has_default:
        ns["tag"] = "t"
    return dataclass(frozen=True, **options)(type(f"Tagged{base.__name__}", (base,), ns))


def parameters(cls):
    return [(p.name, p.kind, p.default) for p in inspect.signature(cls).parameters.values()]


@pytest.mark.parametrize("slots", [False, True])
@pytest.mark.parametrize("index", range(12), ids=lambda i: NATIVE[i].__name__)
def test_derived_records_take_the_fields_in_order(index, slots):
    native = derive(NATIVE[index], slots=slots)
    reference = derive(ref.CLASSES[index], slots=slots)
    assert describe(native) == describe(reference)
    assert parameters(native) == parameters(reference)


@pytest.mark.parametrize("slots", [False, True])
def test_derived_record_builds_a_valid_node(slots):
    Tagged = derive(Not, slots=slots)
    node = Tagged(P(x(1)), "a")
    assert node.operand == P(x(1)) and node.tag == "a" and isinstance(node, Not)
    assert repr(node) == f"TaggedNot(operand={P(x(1))!r}, tag='a')"
    assert node == Tagged(operand=P(x(1)), tag="a") and node != Tagged(P(x(1)), "b") and node != Not(P(x(1)))
    assert ast.formula_depth(node) == 2 and ast.free_variables(And(node, p)) == {x(1)}
    assert ast.canonicalize_bound_variables(node) == Not(P(x(1)))
    with pytest.raises(FrozenInstanceError):
        node.tag = "b"
    with pytest.raises(FrozenInstanceError):
        node.operand = p
    with pytest.raises(FrozenInstanceError):
        object.__setattr__(node, "operand", p)
    assert node.operand == P(x(1))
    with pytest.raises(TypeError):
        Tagged(p)
    assert dataclasses.replace(node, tag="b") == Tagged(P(x(1)), "b")
    for twin in (copy.copy(node), copy.deepcopy(node)):  # through __reduce__, as pickling goes
        assert twin == node and type(twin) is Tagged and twin.tag == "a"


def test_derived_records_are_validated():
    TaggedVariable = derive(Variable)
    v = TaggedVariable(3, tag="w", sort=Nat)
    assert (v.sort, v.id, v.kind, v.tag) == (Nat, 3, VariableKind.INDIVIDUAL, "w")
    assert ast.free_variables(P(v)) == {v}
    with pytest.raises(InvalidFormulaError, match="Variable ID must be non-negative, got -1."):
        TaggedVariable(-1)
    TaggedApp = derive(FunctionApp)
    t = TaggedApp("g", 1, (x(0),), Nat, sort=Bool)
    assert t.sort is Nat and t.return_sort is Nat and t.tag == "t"
    with pytest.raises(InvalidFormulaError, match="FunctionApp 'g' expected arity 2, got 1 arguments."):
        TaggedApp("g", 2, (x(0),))
    TaggedAtom = derive(PredicateApp)
    with pytest.raises(InvalidFormulaError, match="Unsupported AST node type: <class 'int'>"):
        TaggedAtom("P", 1, (5,), "a")
    with pytest.raises(TypeError):
        derive(Equality)(x(0), [1], "a")  # unhashable


def test_construction_hook_of_derived_classes_runs_once():
    seen = []

    class Hooked(And):
        def __post_init__(self):
            seen.append((self.left, self.right))
            super().__post_init__()

    @dataclass(frozen=True)
    class HookedRecord(Not):
        note: str = ""

        def __post_init__(self):
            seen.append(self.operand)  # the fields are set, the node not yet built
            super().__post_init__()

    h = Hooked(p, q)
    r = HookedRecord(p, "n")
    assert seen == [(p, q), p] and h == Hooked(p, q) and hash(r) == hash((p, "n"))
    assert Not(p).__post_init__() is None  # a built node is left as it is


def test_non_frozen_derivation_is_refused():
    with pytest.raises(TypeError, match="cannot inherit non-frozen dataclass from a frozen one"):
        dataclass(type("Loose", (Not,), {"__annotations__": {"tag": str}}))
