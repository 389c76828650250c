import abc
import copy
import dataclasses
import pickle

import pytest

from morvane.core import ast
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, Formula, FunctionApp, Iff, Implies, Not, Or,
    PredicateApp, Term, Variable, VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Bool, Ind, Nat
from morvane.sol.ast_ext import FunctionVariable, PredicateVariable

from formulas import P, c, f, x

S = repr(Ind)
X0 = f"Variable(sort={S}, id=0, kind=<VariableKind.INDIVIDUAL: 'INDIVIDUAL'>)"


class Symbol:
    """A foreign symbol object: anything with `index` and `arity` will do."""

    def __init__(self, arity):
        self.index = 7
        self.arity = arity

    def __repr__(self):
        return "Sym"


def test_variable_kind_enumeration():
    assert [m.name for m in VariableKind] == ["INDIVIDUAL", "PREDICATE", "FUNCTION"]
    assert all(m.value == m.name for m in VariableKind)
    assert VariableKind.__doc__ == "Distinguishes variable usage in logic expressions."
    assert repr(VariableKind.INDIVIDUAL) == "<VariableKind.INDIVIDUAL: 'INDIVIDUAL'>"


def test_families_are_abstract_base_classes():
    assert type(Term) is abc.ABCMeta and type(Formula) is abc.ABCMeta
    for cls in (Variable, Constant, FunctionApp):
        assert issubclass(cls, Term) and not issubclass(cls, Formula)
    for cls in (PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists):
        assert issubclass(cls, Formula) and not issubclass(cls, Term)
    assert Term.__doc__ == "Abstract Base Class for all term AST nodes."
    assert Formula.__doc__ == "Abstract Base Class for all formula AST nodes."
    assert ast.__doc__ == "Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas."
    assert Forall.__doc__ == "Represents universal quantification forall variable. body."
    assert Variable.__module__ == "morvane.core.ast"


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda: x(0), X0),
        (lambda: f(x(0)), f"FunctionApp(sort={S}, func='f', arity=1, args=({X0},), return_sort={S})"),
        (lambda: Not(P(c("a"))), f"Not(operand=PredicateApp(pred='P', arity=1, args=(Constant(sort={S}, name='a'),)))"),
        (lambda: PredicateApp(pred="_bot", arity=0, args=()), "PredicateApp(pred='_bot', arity=0, args=())"),
        (lambda: Equality(c("a"), c("b")), f"Equality(left=Constant(sort={S}, name='a'), right=Constant(sort={S}, name='b'))"),
        (lambda: Forall(x(0), P()), f"Forall(variable={X0}, body=PredicateApp(pred='P', arity=0, args=()))"),
        (lambda: Variable(2, VariableKind.PREDICATE, sort=Nat),
         f"Variable(sort={Nat!r}, id=2, kind=<VariableKind.PREDICATE: 'PREDICATE'>)"),
    ],
)
def test_record_text_form(build, text):
    node = build()
    assert repr(node) == text
    assert str(node) == text


def test_keyword_construction_and_defaults():
    assert Variable(id=3, sort=Ind, kind=VariableKind.INDIVIDUAL) == x(3)
    assert Variable(0) == Variable(0, VariableKind.INDIVIDUAL, sort=Ind)
    assert x(0).sort is Ind and c().sort is Ind
    assert PredicateApp(pred="P", arity=1, args=(c(),)) == P(c())
    fa = FunctionApp("f", 0, (), Bool, sort=Nat)
    assert fa.sort is Bool and fa.return_sort is Bool
    assert fa == FunctionApp("f", 0, (), Bool)
    assert "sort=Bool" in repr(fa)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Variable(),
        lambda: Variable(1, VariableKind.INDIVIDUAL, Ind),  # sort is keyword-only
        lambda: Variable(1, colour="red"),
        lambda: Variable(1, id=1),
        lambda: And(P()),
        lambda: Not(P(), P()),
        lambda: Forall(variable=x(0)),
    ],
)
def test_constructor_signature_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Variable(-1), "Variable ID must be non-negative, got -1."),
        (lambda: Constant(""), "Constant name cannot be empty."),
        (lambda: FunctionApp("", 5, ()), "Function name cannot be empty."),
        (lambda: FunctionApp(3, 1, (x(0),)), "Function symbol must be str or FunctionVariable, got <class 'int'>."),
        (lambda: FunctionApp("f", -1, ()), "Function arity must be non-negative, got -1."),
        (lambda: FunctionApp("f", 2, (x(0),)), "FunctionApp 'f' expected arity 2, got 1 arguments."),
        (lambda: PredicateApp("", 0, ()), "Predicate name cannot be empty."),
        (lambda: PredicateApp(None, 0, ()), "Predicate symbol must be str or PredicateVariable, got <class 'NoneType'>."),
        (lambda: PredicateApp("P", -2, ()), "Predicate arity must be non-negative, got -2."),
        (lambda: PredicateApp("P", 0, (x(0),)), "PredicateApp 'P' expected arity 0, got 1 arguments."),
        (lambda: PredicateApp(Symbol(1), 2, ()), "PredicateApp 'Sym' expected arity 2, got 0 arguments."),
        (lambda: PredicateApp("P", 1, (5,)), "Unsupported AST node type: <class 'int'>"),
        (lambda: Equality(x(0), "t"), "Unsupported AST node type: <class 'str'>"),
    ],
)
def test_construction_validation_messages(call, message):
    with pytest.raises(InvalidFormulaError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: FunctionApp("f", 1, [x(0)]), TypeError),  # list args: unhashable
        (lambda: PredicateApp("P", 1, [x(0)]), TypeError),
        (lambda: FunctionApp("f", "1", ()), TypeError),  # arity not comparable with 0
        (lambda: PredicateApp("P", 0, 5), TypeError),  # args without a length
        (lambda: Not([]), TypeError),  # unhashable child
        (lambda: Variable("a"), TypeError),
    ],
)
def test_construction_interpreter_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_construction_tests_come_in_order():
    # The empty name wins over a wrong count; the count test runs before hashing.
    with pytest.raises(InvalidFormulaError, match="name cannot be empty"):
        FunctionApp("", 2, [1])
    with pytest.raises(InvalidFormulaError, match="expected arity 2"):
        FunctionApp("f", 2, [x(0)])


def test_symbol_objects_are_accepted_whatever_their_own_arity():
    X = PredicateVariable("X", 0, 5)
    g = FunctionVariable("g", 1, 0)
    atom = PredicateApp(X, 1, (FunctionApp(g, 1, (x(1),)),))
    assert atom.pred is X
    assert ast.free_variables(atom) == {x(1)}
    assert PredicateApp(Symbol(3), 0, ()).arity == 0


def test_compound_nodes_do_not_check_their_children():
    assert Not(5).operand == 5
    assert Forall(c("a"), P()).variable == c("a")


def test_structural_equality_and_hash():
    a, b = P(x(0)), P(x(1))
    assert Not(P(x(0))) == Not(P(x(0))) and Not(P(x(0))) is not Not(P(x(0)))
    assert And(a, b) != Or(a, b)
    assert not (And(a, b) == Or(a, b))
    assert And(a, b) != And(b, a)
    assert x(0) != 0 and P() != "P"
    assert hash(Not(a)) == hash((Not, a))
    assert hash(And(a, b)) == hash((And, a, b))
    assert hash(Forall(x(0), a)) == hash((Forall, x(0), a))
    assert hash(x(0)) == hash((Ind, 0, VariableKind.INDIVIDUAL))
    assert hash(c("a")) == hash((Ind, "a"))
    fa = f(x(0), c())
    assert hash(fa) == hash((FunctionApp, "f", 2, (x(0), c()), Ind))
    assert hash(a) == hash((PredicateApp, "P", 1, (x(0),)))
    assert fa._hash_cache == hash(fa)


def test_variables_differ_by_sort_and_kind():
    plain, pred, natural = x(0), Variable(0, VariableKind.PREDICATE), Variable(0, sort=Nat)
    assert plain != pred and plain != natural and pred != natural
    assert len({plain: 1, pred: 2, natural: 3}) == 3


def test_falsum_like_atoms_are_one_set_member():
    a = PredicateApp(pred="_bot", arity=0, args=())
    b = PredicateApp(pred="_bot", arity=0, args=())
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert ast.free_variables(a) == set()


def test_nodes_are_not_ordered():
    with pytest.raises(TypeError):
        x(0) < x(1)
    with pytest.raises(TypeError):
        P() >= P()


@pytest.mark.parametrize(
    "node, field",
    [(x(0), "id"), (x(0), "sort"), (c(), "name"), (f(), "args"), (P(), "pred"),
     (Not(P()), "operand"), (And(P(), P()), "left"), (Forall(x(0), P()), "body"), (P(), "_hash_cache")],
)
def test_fields_are_frozen(node, field):
    before = getattr(node, field)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"cannot assign to field '{field}'"):
        setattr(node, field, 99)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"cannot delete field '{field}'"):
        delattr(node, field)
    assert getattr(node, field) == before
    with pytest.raises(AttributeError):
        node.new_attribute = 1


def test_caches():
    atom = P(x(0), f(x(1)), c())
    assert atom._free_vars == frozenset({x(0), x(1)})
    assert isinstance(atom._free_vars, frozenset)
    assert Equality(x(2), c())._free_vars == frozenset({x(2)})
    assert not hasattr(x(0), "_free_vars") and not hasattr(Not(atom), "_free_vars")
    assert not hasattr(x(0), "_hash_cache")


def test_python_subclasses():
    class MyAnd(And):
        pass

    class Tagged(Variable):
        pass

    a = MyAnd(P(), P())
    assert isinstance(a, And) and a.left == P()
    assert a != And(P(), P())  # classes must match exactly
    assert a == MyAnd(P(), P())
    assert repr(a).startswith("test_python_subclasses.<locals>.MyAnd(left=")  # the qualified name
    assert hash(a) == hash((MyAnd, P(), P()))
    a.note = "extra attributes live in the instance dict"
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.left = P()
    t = Tagged(4)
    assert t.id == 4 and ast.free_variables(P(t)) == {t}


def test_copy_and_pickle_keep_structure():
    node = Forall(x(1), And(P(x(1), f(c())), Equality(x(2), c())))
    assert copy.copy(node) == node
    assert copy.deepcopy(node) == node
    again = pickle.loads(pickle.dumps(node))
    assert again == node and hash(again) == hash(node)
    assert pickle.loads(pickle.dumps(FunctionApp("g", 0, (), Bool))).sort == Bool


def test_base_families_can_be_instantiated_as_records():
    assert Term() == Term() and Term().sort is Ind and repr(Term()) == f"Term(sort={S})"
    assert Formula() == Formula() and hash(Formula()) == hash(())
