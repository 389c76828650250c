"""Visitor interface: classes, per-class dispatch tables, dispatch and its failures."""
import abc
import inspect
import types
import typing

import pytest

from morvane.core import visitors
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable,
)
from morvane.core.visitors import (
    ASTTransformer, ASTVisitor, DepthVisitor, ExportVisitor, FreeVariableCollector, SizeVisitor,
    SubstitutionTransformer, T,
)
from morvane.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred

from formulas import P, c, f, x
from visitor_cases import X

NODE_CLASSES = [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff,
                Forall, Exists, ForallPred, ExistsPred, ForallFunc, ExistsFunc]
HANDLERS = ["visit_variable", "visit_constant", "visit_function_app", "visit_predicate_app",
            "visit_equality", "visit_not", "visit_and", "visit_or", "visit_implies", "visit_iff",
            "visit_forall", "visit_exists", "visit_forall_pred", "visit_exists_pred",
            "visit_forall_func", "visit_exists_func"]
STANDARD_TABLE = dict(zip(NODE_CLASSES, HANDLERS))
READY = [ASTTransformer, DepthVisitor, SizeVisitor, FreeVariableCollector, ExportVisitor]


def complete(handler, base=ASTVisitor[int]):
    """A class deriving from `base` that defines just the twelve abstract handlers."""
    return types.new_class("Complete", (base,), exec_body=lambda ns: ns.update(
        {name: handler for name in HANDLERS[:12]}))


def make(cls):
    return cls({}) if issubclass(cls, SubstitutionTransformer) else cls()


def test_module_shape():
    assert isinstance(T, typing.TypeVar)
    assert type(ASTVisitor) is abc.ABCMeta
    assert ASTVisitor.__bases__ == (abc.ABC, typing.Generic)
    assert ASTVisitor.__orig_bases__ == (abc.ABC, typing.Generic[T])
    assert ASTVisitor.__abstractmethods__ == frozenset(HANDLERS[:12])
    assert SubstitutionTransformer.__bases__ == (ASTTransformer,)
    assert DepthVisitor.__orig_bases__ == (ASTVisitor[int],)
    assert DepthVisitor.__doc__ == "Computes the maximum depth of an AST tree."
    assert SizeVisitor.__doc__ == "Computes the total number of nodes in an AST tree."
    # the imported names are reachable, and required
    for name in ("PredicateVariable", "FunctionVariable", "Sort", "PrimitiveSort", "ParameterizedSort",
                 "FunctionSort", "Ind", "Nat", "Bool"):
        assert hasattr(visitors, name)


def test_tables_are_fresh_per_class():
    assert ASTVisitor._dispatch_table == {}
    tables = [cls._dispatch_table for cls in READY + [SubstitutionTransformer]]
    for table in tables:
        assert table == STANDARD_TABLE and list(table) == NODE_CLASSES
    assert len({id(t) for t in tables}) == len(tables)

    class Derived(ExportVisitor):
        _dispatch_table = {}

    class Deeper(Derived):
        pass

    assert Derived._dispatch_table == STANDARD_TABLE
    assert Deeper._dispatch_table is not Derived._dispatch_table
    assert Derived._dispatch_table is not ExportVisitor._dispatch_table


def test_hook_passes_keywords_on_and_fails_before_the_table():
    seen = {}

    class Base(ASTVisitor):
        def __init_subclass__(cls, **kwargs):
            seen.update(kwargs)
            super().__init_subclass__()

    class Ok(Base, flag=3):
        pass

    assert seen == {"flag": 3} and Ok._dispatch_table == STANDARD_TABLE
    with pytest.raises(TypeError):
        class Bad(DepthVisitor, unknown=1):
            pass


def test_table_keys_are_the_module_names_at_definition_time(monkeypatch):
    class Marker:
        pass

    monkeypatch.setattr(visitors, "And", Marker)

    class Later(DepthVisitor):
        pass

    assert Marker in Later._dispatch_table and And not in Later._dispatch_table
    assert And in DepthVisitor._dispatch_table


def test_abstract_and_second_order_handlers():
    with pytest.raises(TypeError):
        ASTVisitor()

    class Partial(ASTVisitor):
        def visit_variable(self, node):
            return 1

    with pytest.raises(TypeError):
        Partial()

    seen = []
    v = complete(lambda self, node: seen.append(type(node).__name__) or 1)()
    assert v.visit(And(P(), x(1))) == 1 and seen == ["And"]
    for cls in (ForallPred, ExistsPred, ForallFunc, ExistsFunc):
        with pytest.raises(NotImplementedError) as err:
            v.visit(cls(variable=X, body=P()))
        assert str(err.value) == "" and err.value.args == ()


def test_super_reaches_the_base_handlers():
    class V(ASTVisitor[int]):
        def visit_not(self, node):
            return super().visit_not(node)

        visit_variable = visit_constant = visit_function_app = visit_predicate_app = visit_not
        visit_equality = visit_and = visit_or = visit_implies = visit_iff = visit_not
        visit_forall = visit_exists = visit_not

    assert V().visit(Not(P())) is None
    assert V().visit_not(node=Not(P())) is None


@pytest.mark.parametrize("value, name", [(5, "int"), (None, "NoneType"), ("P", "str")])
def test_unsupported_objects(value, name):
    for cls in READY + [SubstitutionTransformer]:
        with pytest.raises(TypeError, match=f"^Unsupported AST node type: {name}$"):
            make(cls).visit(value)


def test_subclass_of_a_node_class_is_not_dispatched():
    class MyAnd(And):
        pass

    node = MyAnd(P(), P())
    for cls in READY:
        with pytest.raises(TypeError, match="^Unsupported AST node type: MyAnd$"):
            cls().visit(node)
        with pytest.raises(TypeError, match="MyAnd"):  # also deep inside a tree
            cls().visit(Not(Or(P(), node)))


def test_argument_forms_and_counts():
    v = DepthVisitor()
    assert v.visit(node=P(x(1))) == 2 and v.visit_predicate_app(node=P(x(1))) == 2
    for call in (lambda: v.visit(), lambda: v.visit(P(), P()), lambda: v.visit(nodes=P()),
                 lambda: v.visit_not(), lambda: v.visit_and(P(), node=P())):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError):
        DepthVisitor(1)


def test_changed_table_entry_and_missing_handler():
    class V(DepthVisitor):
        pass

    V._dispatch_table[Not] = "visit_constant"
    assert V().visit(Not(Not(P()))) == 1
    V._dispatch_table[Not] = "visit_nothing"
    with pytest.raises(AttributeError):
        V().visit(Not(P()))
    assert DepthVisitor().visit(Not(P())) == 2


def test_derived_transformer_dispatches_to_override_and_inherited():
    y = x(2)

    class Rename(ASTTransformer):
        def visit_variable(self, node):
            return y if node == x(1) else node

    formula = And(P(x(1)), P(x(3)))
    result = Rename().visit(formula)
    assert result == And(P(y), P(x(3)))
    assert result.right is formula.right


# ------------------------------------------------------------------------
# The module's own visitors walk natively only while nothing could tell;
# each change below must be honoured at once (and undone again).

FORMULA = And(Not(P(x(1))), Or(P(), P(f(c()))))


def _everything_is_seven(self, node):
    return 7


@pytest.mark.parametrize("cls", READY)
def test_class_level_override_is_seen(cls, monkeypatch):
    before = cls().visit(FORMULA)
    monkeypatch.setattr(cls, "visit_not", _everything_is_seven)
    assert cls().visit(Not(P())) == 7
    monkeypatch.undo()
    assert cls().visit(FORMULA) == before


@pytest.mark.parametrize("cls", READY)
def test_base_level_override_is_seen(cls, monkeypatch):
    monkeypatch.setattr(ASTVisitor, "visit", lambda self, node: "base visit")
    assert cls().visit(FORMULA) == "base visit"


@pytest.mark.parametrize("cls", READY)
def test_instance_attribute_is_seen(cls):
    v = cls()
    v.visit_not = lambda node: "seen"
    assert v.visit(Not(P())) == "seen"
    assert cls().visit(Not(P())) != "seen"


@pytest.mark.parametrize("cls", READY)
def test_table_mutation_is_seen(cls, monkeypatch):
    table = dict(cls._dispatch_table)
    monkeypatch.setattr(cls, "_dispatch_table", table)
    del table[Not]
    with pytest.raises(TypeError, match="Not"):
        cls().visit(Not(P()))


def test_in_place_table_change_is_seen():
    table = SizeVisitor._dispatch_table
    try:
        table[Not] = "visit_constant"
        assert SizeVisitor().visit(Not(Not(P()))) == 1
    finally:
        table[Not] = "visit_not"
    assert SizeVisitor().visit(Not(Not(P()))) == 3


def test_getattribute_override_is_seen(monkeypatch):
    calls = []

    def spy(self, name):
        calls.append(name)
        return object.__getattribute__(self, name)

    monkeypatch.setattr(DepthVisitor, "__getattribute__", spy)
    assert DepthVisitor().visit(Not(P())) == 2
    assert "visit_not" in calls


def test_help_and_inspect_read_every_class_and_handler():
    for cls in [ASTVisitor] + READY + [SubstitutionTransformer]:
        assert cls.__doc__
        for name in ["visit"] + HANDLERS:
            method = getattr(cls, name)
            assert list(inspect.signature(method).parameters) == ["self", "node"], (cls, name)
            assert method.__doc__, (cls, name)
    assert str(inspect.signature(ExportVisitor)) == "(notation='infix')"
    assert str(inspect.signature(SubstitutionTransformer)) == "(mapping)"
    assert str(inspect.signature(DepthVisitor)) == "()"
    # Each handler's text names the node class it serves.
    for cls in READY:
        for node_class, name in STANDARD_TABLE.items():
            assert node_class.__name__ in getattr(cls, name).__doc__, (cls, name)


@pytest.mark.parametrize("make", [
    lambda: ExportVisitor("infix", "prefix"),
    lambda: ExportVisitor("infix", notation="latex"),
    lambda: ExportVisitor(style="latex"),
    lambda: SubstitutionTransformer(),
    lambda: SubstitutionTransformer({}, {}),
    lambda: SubstitutionTransformer({}, mapping={}),
    lambda: SubstitutionTransformer(substitution={}),
])
def test_initialisers_bind_their_arguments_like_a_def(make):
    with pytest.raises(TypeError):
        make()


def test_initialisers_take_their_argument_by_name():
    mapping = {}
    assert ExportVisitor(notation="prefix").notation == "prefix"
    assert ExportVisitor().notation == "infix"
    assert SubstitutionTransformer(mapping=mapping).mapping is mapping
