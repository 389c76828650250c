"""ExportVisitor and the formula printer module built on it."""
import pytest
from hypothesis import given, settings, strategies as st

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind,
)
from morvane.core.parser import to_string
from morvane.core.sorts import Nat
from morvane.core.visitors import ExportVisitor
from morvane.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred

from child import run_child_limited
from deep import SANITIZED
from formulas import P, c, f, x
from visitor_cases import F, X, trees

NOTATIONS = ("infix", "prefix", "latex")


class PlainExport(ExportVisitor):
    """Ordinary dispatch through the inherited handlers."""


def texts(node):
    return tuple(ExportVisitor(n).visit(node) for n in NOTATIONS)


p, q = P(name="p"), P(name="q")
x1, x2 = Variable(1, sort=Nat), Variable(2, sort=Nat)


@pytest.mark.parametrize("node, expected", [
    (x(0), ("v0", "v0", "v_{0}")),
    (Variable(12, VariableKind.PREDICATE), ("v12", "v12", "v_{12}")),
    (c(), ("c", "c", "c")),
    (f(), ("f()", "f", "f()")),
    (p, ("p", "p", "p")),
    (P(name="_bot"), ("_bot", "_bot", "_bot")),
    (P(x(1), x(2)), ("P(v1, v2)", "(P v1 v2)", "P(v_{1}, v_{2})")),
    (And(Equality(x(1), c()), p), ("(v1 = c & p)", "(and (= v1 c) p)", "(v_{1} = c \\land p)")),
    (Or(p, q), ("(p | q)", "(or p q)", "(p \\lor q)")),
    (Iff(p, q), ("(p <=> q)", "(<=> p q)", "(p \\iff q)")),
    (Not(Not(p)), ("~~p", "(not (not p))", "\\neg \\neg p")),
    (Not(Equality(x1, x2)), ("~v1 = v2", "(not (= v1 v2))", "\\neg v_{1} = v_{2}")),
    (Not(Forall(x1, P(x1))), ("~forall v1 : Nat, P(v1)", "(not (forall (v1 : Nat) (P v1)))",
                              "\\neg \\forall v_{1} : Nat, P(v_{1})")),
    (Forall(x1, Exists(x2, P(x1, x2))), ("forall v1 : Nat, exists v2 : Nat, P(v1, v2)",
                                          "(forall (v1 : Nat) (exists (v2 : Nat) (P v1 v2)))",
                                          "\\forall v_{1} : Nat, \\exists v_{2} : Nat, P(v_{1}, v_{2})")),
    (Forall(x1, Implies(P(f(x1, c())), Exists(x2, Equality(x2, c())))),
     ("forall v1 : Nat, (P(f(v1, c)) => exists v2 : Nat, v2 = c)",
      "(forall (v1 : Nat) (=> (P (f v1 c)) (exists (v2 : Nat) (= v2 c))))",
      "\\forall v_{1} : Nat, (P(f(v_{1}, c)) \\implies \\exists v_{2} : Nat, v_{2} = c)")),
    (Implies(Not(And(p, q)), Or(Not(p), Not(q))),
     ("(~((p & q)) => (~p | ~q))", "(=> (not (and p q)) (or (not p) (not q)))",
      "(\\neg ((p \\land q)) \\implies (\\neg p \\lor \\neg q))")),
    (ForallPred(variable=X, body=PredicateApp(X, 1, (x(1),))),
     ("forall_pred X, X(v1)", "(forall_pred (X) (X v1))", "\\forall X, X(v_{1})")),
    (ExistsPred(variable=X, body=p), ("exists_pred X, p", "(exists_pred (X) p)", "\\exists X, p")),
    (ForallFunc(variable=F, body=p), ("forall_func F, p", "(forall_func (F) p)", "\\forall F, p")),
    (ExistsFunc(variable=F, body=P(FunctionApp(F, 0, ()))),
     ("exists_func F, P(F())", "(exists_func (F) (P F))", "\\exists F, P(F())")),
])
def test_forms(node, expected):
    assert texts(node) == expected
    assert tuple(PlainExport(n).visit(node) for n in NOTATIONS) == expected
    assert tuple(to_string(node, n) for n in NOTATIONS) == expected


@pytest.mark.parametrize("notation, error, message", [
    ("Latex", ValueError, "^Unsupported notation: Latex$"),
    ("", ValueError, "^Unsupported notation: $"),
    (" infix", ValueError, "^Unsupported notation:  infix$"),
    (None, TypeError, r"^Argument 'notation' has incorrect type \(expected str, got NoneType\)$"),
    (3, TypeError, r"^Argument 'notation' has incorrect type \(expected str, got int\)$"),
    (type("Str", (str,), {})("infix"), TypeError, r"expected str, got Str\)$"),
])
def test_notation_is_checked(notation, error, message):
    with pytest.raises(error, match=message):
        ExportVisitor(notation)


def test_construction_forms_and_attribute():
    assert ExportVisitor().notation == "infix"
    assert ExportVisitor(notation="latex").notation == "latex"
    with pytest.raises(TypeError):
        ExportVisitor("infix", "prefix")
    v = ExportVisitor()
    node = And(x(1), p)
    v.notation = "xyz"
    assert v.visit(node) == "(v1 & p)"
    v.notation = "prefix"
    assert v.visit(node) == "(and v1 p)"
    v.notation = 42
    assert v.visit(node) == "(v1 & p)"


def test_symbol_text():
    class Named:
        index, arity, name = 0, 1, "N"

        def __hash__(self):
            return 1

    class Unnamed:
        index, arity = 0, 1

        def __repr__(self):
            return "<U>"

        def __hash__(self):
            return 2

    named, unnamed = Named(), Unnamed()
    assert texts(PredicateApp(named, 1, (c(),))) == ("N(c)", "(N c)", "N(c)")
    assert texts(FunctionApp(unnamed, 1, (c(),))) == ("<U>(c)", "(<U> c)", "<U>(c)")
    assert texts(PredicateApp(unnamed, 0, ())) == ("<U>", "<U>", "<U>")
    # bare names must be exactly str (or None, which comes back as it is)
    with pytest.raises(TypeError, match="^Expected str, got Name$"):
        ExportVisitor().visit(Constant(type("Name", (str,), {})("a")))
    Named.name = 7
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        ExportVisitor().visit(PredicateApp(named, 0, ()))
    Named.name = None
    assert ExportVisitor().visit(PredicateApp(named, 0, ())) is None
    assert ExportVisitor("prefix").visit(FunctionApp(named, 0, ())) is None
    assert ExportVisitor().visit(Not(PredicateApp(named, 0, ()))) == "~None"


def test_failures_surface_in_handler_order():
    class NoName:
        def __hash__(self):
            return 0

        def __eq__(self, other):
            return self is other

    odd = Variable(1, sort=NoName())
    # the body is printed before the sort name is read
    for cls in (ExportVisitor, PlainExport):
        with pytest.raises(AttributeError):
            cls().visit(Forall(odd, p))
        with pytest.raises(TypeError, match="int$"):
            cls().visit(Forall(odd, Not(5)))
        with pytest.raises(TypeError, match="^Expected str, got int$"):  # the bound variable first
            cls().visit(Forall(Constant(5), Not("5")))


def test_subclass_overrides_apply_at_every_depth():
    class Upper(ExportVisitor):
        def visit_constant(self, node):
            return node.name.upper()

        def visit_variable(self, node):
            return 10 * node.id  # not a str: formatted into the parent

    assert Upper().visit(And(Equality(x(1), c()), P(c()))) == "(10 = C & P(C))"


def test_printer_module():
    node = Forall(x1, Not(And(p, q)))
    assert to_string(node) == "forall v1 : Nat, ~((p & q))"
    assert to_string(node, notation="whatever") == to_string(node)
    assert to_string(node, "") == to_string(node)
    with pytest.raises(TypeError, match="expected str, got NoneType"):
        to_string(node, None)
    with pytest.raises(TypeError, match="Unsupported AST node type: int"):
        to_string(Not(5))


class Text(str):
    """A string of a class derived from str."""


@pytest.mark.parametrize("notation", NOTATIONS + ("other",))
def test_printer_module_takes_any_string_as_notation(notation):
    node = Forall(x1, Implies(Not(p), P(f(x1))))
    assert to_string(node, Text(notation)) == to_string(node, notation=Text(notation)) == to_string(node, notation)


@pytest.mark.parametrize("notation, got", [(None, "NoneType"), (3, "int"), (b"latex", "bytes")])
def test_printer_module_refuses_what_is_not_a_string(notation, got):
    with pytest.raises(TypeError) as e:
        to_string(p, notation)
    assert str(e.value) == f"Argument 'notation' has incorrect type (expected str, got {got})"


def test_export_visitor_takes_exactly_str():
    with pytest.raises(TypeError) as e:
        ExportVisitor(Text("infix"))
    assert str(e.value) == "Argument 'notation' has incorrect type (expected str, got Text)"


def test_text_that_is_not_utf8_encodable():
    node = And(Constant("\ud800"), Constant("é"))
    assert ExportVisitor().visit(node) == "(\ud800 & é)" == to_string(node)


@settings(max_examples=300, deadline=None)
@given(trees, st.sampled_from(NOTATIONS))
def test_native_walk_agrees_with_the_handlers(node, notation):
    assert ExportVisitor(notation).visit(node) == PlainExport(notation).visit(node)


# ---------------------------------------------------------------- too long for memory

def shared_and_length(levels, notation):
    """The length of the text of `levels` conjunctions of a node with itself
    over p: each level writes the text below twice and a fixed frame."""
    one, two = len(to_string(p, notation)), len(to_string(And(p, p), notation))
    frame = two - 2 * one
    return 2 ** levels * (one + frame) - frame


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("call, what", [
    ("to_string(g)", "infix"),
    ("to_string(g, 'prefix')", "prefix"),
    ("to_string(g, 'latex')", "latex"),
    ("ExportVisitor('latex').visit(g)", "latex"),
    ("PlainExport().visit(g)", None),
])
def test_text_of_a_shared_tree_too_long_for_memory(call, what):
    """41 node objects whose text has 2^40 leaves: MemoryError names the
    text (and, where the printer measures it first, its length) before
    memory runs out."""
    assert len(to_string(And(And(p, p), And(p, p)), "latex")) == shared_and_length(2, "latex")
    out = run_child_limited(f"""
        from morvane.core.ast import And, PredicateApp
        from morvane.core.parser import to_string
        from morvane.core.visitors import ExportVisitor

        class PlainExport(ExportVisitor):
            pass

        g = PredicateApp("p", 0, ())
        for _ in range(40):
            g = And(g, g)
        limit_memory(128 << 20)
        try:
            {call}
        except MemoryError as e:
            print(e)
        h = g
        for _ in range(30):
            h = h.left
        print(len(to_string(h, "latex")))
    """)
    message, length = out.splitlines()
    assert length == str(shared_and_length(10, "latex"))
    if what is None:
        assert message.startswith("the text of this node (") and message.endswith(" characters) does not fit in memory")
    else:
        label = "LaTeX" if what == "latex" else what
        assert message == f"the {label} text of this node ({shared_and_length(40, what)} characters) does not fit in memory"
