"""Deep trees and shared DAGs: the walks never crash and never unfold a DAG
beyond what their result needs."""
import tracemalloc

import pytest

from morvane.constructive.common import _formula_weight, normalize_formula
from morvane.core.ast import Forall, FunctionApp, Iff, Not, PredicateApp
from morvane.core.ast import formula_depth, formula_size, free_variables
from morvane.core.parser import to_string
from morvane.core.visitors import (
    ASTTransformer, DepthVisitor, ExportVisitor, FreeVariableCollector, SizeVisitor,
    SubstitutionTransformer,
)

from formulas import P, c, f, x
from deep import DEPTH, deep_formula

class PythonDepth(DepthVisitor):
    def visit_not(self, node):
        return 1 + self.visit(node.operand)


@pytest.fixture(scope="module")
def deep():
    return deep_formula(DEPTH)


def light_substitution_result(shallow, result):
    # x0 became the constant: same shape, x1 left as the only free variable.
    return free_variables(result) == {x(1)} and formula_size(result) == formula_size(shallow)


@pytest.mark.usefixtures("deep_recursion_limit")
def test_ready_visitors_on_deep_trees(deep):
    assert DepthVisitor().visit(deep) == DEPTH + 3
    assert SizeVisitor().visit(deep) > 2 * DEPTH
    assert FreeVariableCollector().visit(deep) == {x(0), x(1)}
    assert ASTTransformer().visit(deep) is deep
    assert light_substitution_result(deep, SubstitutionTransformer({x(0): c()}).visit(deep))
    text = ExportVisitor().visit(deep)
    assert text.count("~") == DEPTH // 4 and to_string(deep, "latex").count("\\neg") == DEPTH // 4


@pytest.mark.usefixtures("deep_recursion_limit")
@pytest.mark.parametrize("make, agrees", [
    (PythonDepth, lambda shallow, result: result == DepthVisitor().visit(shallow)),
    (lambda: type("S", (SizeVisitor,), {})(), lambda shallow, result: result == SizeVisitor().visit(shallow)),
    (lambda: type("E", (ExportVisitor,), {})(), lambda shallow, result: result == ExportVisitor().visit(shallow)),
])
def test_ordinary_dispatch_on_deep_trees_raises_or_works(deep, make, agrees):
    # Node-by-node dispatch recurses through the interpreter: too deep for the stack, it stops at the guard ...
    with pytest.raises(RecursionError):
        make().visit(deep)
    # ... and where the stack suffices it gives what the native walk gives.
    shallow = deep_formula(1000)
    assert agrees(shallow, make().visit(shallow))


@pytest.mark.usefixtures("deep_recursion_limit")
def test_constructive_helpers_on_deep_trees(deep):
    # Normalisation leaves the body of a quantifier as it is: only the top implication is rebuilt.
    assert normalize_formula(deep) == deep
    assert _formula_weight(deep) == 3  # an implication from a quantifier to an atom
    def negations(depth):
        chain = P()
        for _ in range(depth):
            chain = Not(chain)
        return chain
    with pytest.raises(RecursionError):
        normalize_formula(negations(DEPTH))
    # Where the stack suffices, every negation becomes an implication into falsum.
    normal = normalize_formula(negations(1000))
    assert formula_depth(normal) == 1001 and to_string(normal).count("_bot") == 1000


def nested_iffs(k):
    """Iff(...Iff(Iff(p0, p1), p2)..., pk); normalising it shares each side."""
    node = P(name="p0")
    for i in range(1, k + 1):
        node = Iff(node, P(name=f"p{i}"))
    return node


def unfolded_size(k):
    size = 1
    for _ in range(k):
        size = 3 + 2 * (size + 1)  # And, two Implies, each over both sides
    return size


def test_normalised_dags_are_walked_without_unfolding():
    k = 80
    dag = normalize_formula(nested_iffs(k))
    assert SizeVisitor().visit(dag) == unfolded_size(k)
    assert DepthVisitor().visit(dag) == 2 * k + 1
    assert FreeVariableCollector().visit(dag) == set()
    assert ASTTransformer().visit(dag) is dag
    again = normalize_formula(dag)  # idempotent, and shared in turn
    assert hash(again) == hash(dag) and SizeVisitor().visit(again) == unfolded_size(k)
    small = normalize_formula(nested_iffs(10))
    assert normalize_formula(small) == small
    assert _formula_weight(dag) > 2 ** k


def test_printing_a_dag_needs_only_its_text():
    dag = normalize_formula(nested_iffs(16))
    tracemalloc.start()
    try:
        text = ExportVisitor().visit(dag)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(text) > 1_000_000
    assert peak < 4 * len(text)


def test_shared_subterms_with_free_variables():
    t = f(x(1))
    for _ in range(60):
        t = FunctionApp("g", 2, (t, t))
    atom = PredicateApp("P", 1, (t,))
    assert FreeVariableCollector().visit(Forall(x(2), atom)) == {x(1)}
    assert SizeVisitor().visit(atom) == 3 * 2 ** 60
