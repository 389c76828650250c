"""morvane.core.substitutions: the capture-avoiding transformer and the
substitution functions, run against the module and its plain-Python
rendering alike."""
import inspect
import pickle
import subprocess
import sys
import textwrap

import pytest

from morvane.core import substitutions
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Implies, Not, Variable, VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError, SortMismatchError
from morvane.core.sorts import Ind, Nat, PrimitiveSort
from morvane.core.visitors import ASTTransformer
from morvane.sol.ast_ext import ForallFunc, ForallPred, FunctionVariable, PredicateVariable

from formulas import P, c, f, x
from substitution_cases import IMPLEMENTATIONS, Q, S, a, b, d, g, n  # noqa: F401  (S is a fixture)

S_SORT = PrimitiveSort("S")


def sub(S, mapping, node):
    return S.SubstitutionTransformer(mapping).visit(node)


def leaves(node):
    """The Variable and Constant objects of a tree, in order."""
    out, stack = [], [node]
    while stack:
        t = stack.pop()
        if isinstance(t, (Variable, Constant)):
            out.append(t)
        elif hasattr(t, "args"):
            stack.extend(reversed(t.args))
        elif hasattr(t, "operand"):
            stack.append(t.operand)
        elif hasattr(t, "left"):
            stack.extend([t.right, t.left])
        elif hasattr(t, "body"):
            stack.append(t.body)
            if isinstance(t.variable, Variable):
                stack.append(t.variable)
    return out


# ---------------------------------------------------------------- the class

def test_class_shape(S):
    cls = S.SubstitutionTransformer
    assert cls.__bases__ == (ASTTransformer,) and cls.__name__ == "SubstitutionTransformer"
    assert cls._dispatch_table is not ASTTransformer._dispatch_table
    assert cls._dispatch_table == ASTTransformer._dispatch_table
    assert set(cls.__annotations__) == {"mapping", "scope_bound_vars"}
    own = {"visit_variable", "visit_constant", "visit_function_app", "visit_predicate_app",
           "visit_equality", "visit_forall", "visit_exists", "_handle_quantifier",
           "_generate_fresh_variable", "_rename_bound_variable", "__init__"}
    assert own <= set(vars(cls))
    inherited = {"visit", "visit_not", "visit_and", "visit_or", "visit_implies", "visit_iff",
                 "visit_forall_pred", "visit_exists_pred", "visit_forall_func", "visit_exists_func"}
    assert not inherited & set(vars(cls))
    t = cls(m := {x(0): c()})
    assert t.mapping is m and t.scope_bound_vars == set() and type(t.scope_bound_vars) is set


def test_module_names():
    from morvane.core import substitutions

    for name in ("SubstitutionTransformer", "_validate_mapping_sorts", "substitute_term",
                 "substitute_formula", "apply_substitution", "compose_substitutions",
                 "unify_terms", "unify_formulas"):
        assert hasattr(substitutions, name)
    assert not hasattr(substitutions, "__all__")
    from morvane.core import ast, exceptions, sorts, visitors
    assert substitutions.ASTTransformer is visitors.ASTTransformer
    assert substitutions.free_variables is ast.free_variables
    assert substitutions.is_compatible is sorts.is_compatible
    assert substitutions.UnificationError is exceptions.UnificationError
    assert substitutions.SubstitutionTransformer is not visitors.SubstitutionTransformer


@pytest.mark.parametrize("bad", [[], None, type("D", (dict,), {})(), frozenset()])
def test_mapping_must_be_exactly_a_dict(S, bad):
    with pytest.raises(TypeError) as e:
        S.SubstitutionTransformer(bad)
    assert str(e.value) == (f"Argument 'mapping' has incorrect type (expected dict, "
                            f"got {type(bad).__name__})")
    with pytest.raises(TypeError):
        S.SubstitutionTransformer()
    with pytest.raises(TypeError):
        S.SubstitutionTransformer({}, {})
    assert S.SubstitutionTransformer(mapping={}).mapping == {}


def test_python_subclass_gets_its_own_table_and_overrides(S):
    seen = []

    class Tracing(S.SubstitutionTransformer):
        def visit_constant(self, node):
            seen.append(node)
            return super().visit_constant(node)

    assert Tracing._dispatch_table is not S.SubstitutionTransformer._dispatch_table
    node = Forall(x(1), P(x(0), c("k"), f(d())))
    assert Tracing({x(0): a()}).visit(node) == Forall(x(1), P(a(), c("k"), f(d())))
    assert seen == [c("k"), d()]


def test_empty_mapping_rebuilds_every_formula_node_and_keeps_leaves(S):
    node = And(Forall(x(0), P(x(0), c(), f(x(1), d()))), Not(Equality(f(), x(2))))
    result = sub(S, {}, node)
    assert result == node and result is not node
    assert result.left is not node.left and result.right.operand is not node.right.operand
    assert all(r is o for r, o in zip(leaves(result), leaves(node), strict=True))


@pytest.mark.parametrize("mapping, node, expected", [
    # capture: the bound variable is renamed
    ({x(0): f(x(1))}, Forall(x(1), P(x(0), x(1))), Forall(x(2), P(f(x(1)), x(2)))),
    # the fresh variable avoids the dictionary's keys
    ({x(1): x(0), x(2): c()}, Forall(x(0), P(x(0), x(1))), Forall(x(3), P(x(3), x(0)))),
    # ids alone are compared
    ({x(0): f(x(1))}, Forall(x(1), P(x(0), x(1), n(2))), Forall(x(3), P(f(x(1)), x(3), n(2)))),
    # capture at an inner quantifier; the outer variable is in scope
    ({x(2): x(0)}, Forall(x(1), Forall(x(0), Q(x(0), x(1), x(2)))),
     Forall(x(1), Forall(x(3), Q(x(3), x(1), x(0))))),
    # simultaneous replacement
    ({x(0): x(1), x(1): x(0)}, P(x(0), x(1)), P(x(1), x(0))),
    # nested quantifiers over the same variable
    ({x(2): c()}, Forall(x(0), Forall(x(0), P(x(0), x(2)))), Forall(x(0), Forall(x(0), P(x(0), c())))),
    # no capture when the replacement's variable is not free where it lands
    ({x(0): x(1)}, Exists(x(1), Q(x(2))), Exists(x(1), Q(x(2)))),
    ({x(0): x(1)}, And(Q(x(0)), Exists(x(1), Q(x(0), x(1)))),
     And(Q(x(1)), Exists(x(2), Q(x(1), x(2))))),
    # equality and function terms
    ({x(0): g(x(1), c())}, Equality(f(x(0)), x(0)), Equality(f(g(x(1), c())), g(x(1), c()))),
    # a key bound by an earlier quantifier still counts at a later one
    ({x(0): f(x(1))}, And(Forall(x(0), P(x(0))), Forall(x(1), P(x(0), x(1)))),
     And(Forall(x(0), P(x(0))), Forall(x(2), P(f(x(1)), x(2))))),
    # the fresh variable skips ids bound inside the body
    ({x(0): x(1)}, Forall(x(1), Forall(x(2), P(x(0), x(1), x(2)))),
     Forall(x(3), Forall(x(2), P(x(1), x(3), x(2))))),
])
def test_parts_examples(S, mapping, node, expected):
    before = list(mapping.items())
    result = sub(S, mapping, node)
    assert result == expected
    assert sorted(map(repr, mapping.items())) == sorted(map(repr, before))


def test_fresh_variable_keeps_sort_and_kind(S):
    s1 = Variable(1, sort=S_SORT)
    result = sub(S, {x(0): f(s1)}, Exists(s1, P(x(0), s1)))
    s2 = Variable(2, sort=S_SORT)
    assert result == Exists(s2, P(f(s1), s2)) and result.variable.sort == S_SORT
    p1 = Variable(1, VariableKind.PREDICATE)
    result = sub(S, {x(0): p1}, Forall(p1, P(x(0), p1)))
    assert result.variable == Variable(2, VariableKind.PREDICATE)


def test_key_bound_by_the_quantifier_is_put_back_last(S):
    mapping = {x(0): c(), x(1): d()}
    t = S.SubstitutionTransformer(mapping)
    assert t.visit(Forall(x(0), P(x(0), x(1)))) == Forall(x(0), P(x(0), d()))
    assert list(mapping) == [x(1), x(0)] and mapping == {x(0): c(), x(1): d()}
    assert t.scope_bound_vars == set()


def test_nested_quantifiers_leave_the_scope_empty(S):
    t = S.SubstitutionTransformer({x(2): c()})
    seen = []

    class Watch(S.SubstitutionTransformer):
        def visit_predicate_app(self, node):
            seen.append(set(self.scope_bound_vars))
            return super().visit_predicate_app(node)

    assert t.visit(Forall(x(0), Forall(x(0), P(x(0), x(2))))) == Forall(x(0), Forall(x(0), P(x(0), c())))
    assert t.scope_bound_vars == set()
    w = Watch({x(2): x(1), x(5): c()})
    w.visit(Forall(x(0), Exists(x(1), And(P(x(2)), Forall(x(0), Q())))))
    # x1 is renamed to x3 (forbidden: 0, 1, 2, 5): the scope holds the renamed variable
    assert seen == [{x(0), x(3)}, {x(0), x(3)}] and w.scope_bound_vars == set()


def test_mapping_seen_from_inside_a_quantifier(S):
    seen = []

    class Watch(S.SubstitutionTransformer):
        def visit_predicate_app(self, node):
            seen.append(list(self.mapping))
            return super().visit_predicate_app(node)

    m = {x(0): c(), x(1): d(), x(2): a()}
    Watch(m).visit(And(Forall(x(1), P(x(1))), P()))
    assert seen == [[x(0), x(2)], [x(0), x(2), x(1)]] and list(m) == [x(0), x(2), x(1)]


def test_second_order_quantifier_keeps_its_variable(S):
    X = PredicateVariable("X", 0, 1)
    F = FunctionVariable("F", 1, 1)
    for q, var in ((ForallPred, X), (ForallFunc, F)):
        node = q(variable=var, body=P(x(0), x(1)))
        result = sub(S, {x(0): c()}, node)
        assert type(result) is q and result.variable is var and result.body == P(c(), x(1))


def test_values_are_inserted_as_they_are(S):
    value = f(x(1))
    result = sub(S, {x(0): value}, P(x(0), g(x(0), x(2))))
    assert result.args[0] is value and result.args[1].args[0] is value
    assert sub(S, {x(0): value}, x(0)) is value
    other = x(3)
    assert sub(S, {x(0): value}, other) is other
    k = c()
    assert sub(S, {x(0): value}, k) is k
    assert sub(S, {x(0): value}, f()) is not f()


def test_applications_are_always_new(S):
    term = f(c(), d())
    result = sub(S, {x(9): c()}, term)
    assert result == term and result is not term and result.args[0] is term.args[0]
    sym = FunctionVariable("F", 0, 2)
    term = f(x(0), x(1), name=sym)
    result = sub(S, {x(0): c()}, term)
    assert result.func is sym and result.args == (c(), x(1))
    nat = FunctionApp("h", 1, (x(0),), Nat)
    assert sub(S, {x(0): c()}, nat).return_sort is Nat


# ----------------------------------------------------- fresh variables, renaming

def test_generate_fresh_variable(S):
    t = S.SubstitutionTransformer({})
    assert t._generate_fresh_variable(x(2), {x(2), x(3), n(4), x(6)}) == x(5)
    assert t._generate_fresh_variable(base_var=n(0), forbidden=set()) == n(0)
    fresh = t._generate_fresh_variable(Variable(1, VariableKind.FUNCTION, sort=Nat), {x(1)})
    assert fresh == Variable(2, VariableKind.FUNCTION, sort=Nat)
    for bad in (frozenset(), [x(0)], None, type("Z", (set,), {})()):
        with pytest.raises(TypeError) as e:
            t._generate_fresh_variable(x(0), bad)
        assert str(e.value) == (f"Argument 'forbidden' has incorrect type (expected set, "
                                f"got {type(bad).__name__})")


def test_rename_bound_variable(S):
    t = S.SubstitutionTransformer({x(0): c()})
    node = And(P(x(1)), Forall(x(1), P(x(1), x(0))))
    assert t._rename_bound_variable(node, x(1), x(7)) == And(P(x(7)), Forall(x(1), P(x(1), x(0))))
    assert t._rename_bound_variable(formula=P(x(1)), old_var=x(1), new_var=x(2)) == P(x(2))
    assert t.mapping == {x(0): c()}


def test_overrides_of_the_helpers_are_used(S):
    calls = []

    class Custom(S.SubstitutionTransformer):
        def _generate_fresh_variable(self, base_var, forbidden):
            calls.append(("fresh", base_var, sorted(v.id for v in forbidden)))
            return x(40)

        def _rename_bound_variable(self, formula, old_var, new_var):
            calls.append(("rename", old_var, new_var))
            return super()._rename_bound_variable(formula, old_var, new_var)

        def _handle_quantifier(self, bound_var, body, constructor):
            calls.append(("quantifier", constructor.__name__))
            return super()._handle_quantifier(bound_var, body, constructor)

    result = Custom({x(0): x(1)}).visit(Exists(x(1), P(x(0), x(1))))
    assert result == Exists(x(40), P(x(1), x(40)))
    assert calls == [("quantifier", "Exists"), ("fresh", x(1), [0, 1]), ("rename", x(1), x(40))]


# --------------------------------------------------------------- failures

class MyAnd(And):
    pass


def test_failure_inside_a_quantifier_puts_the_entry_back(S):
    m = {x(0): c(), x(1): d()}
    t = S.SubstitutionTransformer(m)
    with pytest.raises(InvalidFormulaError) as e:
        t.visit(Forall(x(0), Not(5)))
    assert str(e.value) == "Unsupported AST node type: <class 'int'>"
    assert list(m) == [x(1), x(0)] and t.scope_bound_vars == set()
    m = {x(0): c(), x(1): d()}
    t = S.SubstitutionTransformer(m)
    with pytest.raises(TypeError) as e:
        t.visit(Forall(x(0), Forall(x(1), MyAnd(P(x(0)), P(x(1))))))
    assert str(e.value) == "Unsupported AST node type: MyAnd"
    assert list(m) == [x(1), x(0)] and t.scope_bound_vars == set()
    with pytest.raises(TypeError, match="^Unsupported AST node type: int$"):
        t.visit(And(P(), 5))


def test_failure_after_renaming_puts_everything_back(S):
    class Failing(S.SubstitutionTransformer):
        def visit_constant(self, node):
            raise RuntimeError("stop")

    m = {x(0): x(1), x(1): c(), x(4): d()}
    t = Failing(m)
    with pytest.raises(RuntimeError):
        t.visit(Forall(x(1), Exists(x(4), P(x(0), x(1), x(4), c()))))
    assert list(m) == [x(0), x(4), x(1)] and t.scope_bound_vars == set()


class HashedVar(Variable):
    """A variable whose hash is Python code."""

    def __hash__(self):
        return hash(("v", self.id))


class SubFun(FunctionApp):
    pass


def test_failures_before_python_level_hashes(S):
    # after each failure a variable whose hash is Python code is hashed (to
    # take it out of the scope set or put its entry back): the failure must
    # come through as it was raised
    v = HashedVar(1)
    with pytest.raises(TypeError, match="^Unsupported AST node type: SubFun$"):
        S.substitute_formula(Forall(v, Q(SubFun("f", 1, (c("b"),)))), {x(0): f(x(1))})
    m = {v: c(), x(2): c()}
    with pytest.raises(AssertionError):
        sub(S, m, Forall(v, x(2)))
    assert list(m) == [x(2), v]


def test_node_construction_errors_pass_through(S):
    with pytest.raises(InvalidFormulaError, match="^Unsupported AST node type: <class 'int'>$"):
        sub(S, {x(0): 5}, f(x(0)))
    # results of applications are not tested for their kind
    assert sub(S, {x(0): P()}, Q(f(x(0)))) == Q(f(P()))


def test_assertion_errors(S):
    with pytest.raises(AssertionError) as e:
        sub(S, {x(0): P()}, Equality(x(0), c()))
    assert str(e.value) == ""
    with pytest.raises(AssertionError):
        sub(S, {x(1): c()}, Forall(x(0), x(1)))
    with pytest.raises(AssertionError):
        S.SubstitutionTransformer({})._rename_bound_variable(x(1), x(1), x(2))
    with pytest.raises(AssertionError):
        S.substitute_term(P(x(0)), {x(0): c()})
    with pytest.raises(AssertionError):
        S.substitute_formula(x(0), {x(0): c()})


OPTIMIZED_SCRIPT = textwrap.dedent("""
    import sys
    sys.path.insert(0, {support!r})
    from morvane.core.ast import Equality, Forall, PredicateApp, Variable, Constant
    from substitution_cases import load

    x0, x1, c = Variable(0), Variable(1), Constant("c")
    p = PredicateApp("P", 0, ())
    for name in {impls!r}:
        S = load(name)
        T = S.SubstitutionTransformer
        out = [
            type(T({{x0: p}}).visit(Equality(x0, c)).left).__name__,
            type(T({{x1: c}}).visit(Forall(x0, x1)).body).__name__,
            type(T({{}})._rename_bound_variable(x1, x1, x0)).__name__,
            type(S.substitute_term(PredicateApp("Q", 1, (x0,)), {{x0: c}})).__name__,
            type(S.substitute_formula(x0, {{x0: c}})).__name__,
        ]
        print(name, *out)
""")


def test_kind_checks_are_skipped_under_optimisation():
    import substitution_cases

    support = substitution_cases.__file__.rsplit("/", 1)[0]
    script = OPTIMIZED_SCRIPT.format(support=support, impls=IMPLEMENTATIONS)
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
    lines = out.stdout.split("\n")
    for name, line in zip(IMPLEMENTATIONS, lines):
        assert line.split() == [name, "PredicateApp", "Constant", "Variable", "PredicateApp", "Constant"]


# ------------------------------------------------------- substitution functions

def test_empty_mapping_returns_the_object_itself(S):
    for obj in (P(x(0)), x(0), 5, "text", None):
        assert S.substitute_term(obj, {}) is obj and S.substitute_formula(obj, {}) is obj
        assert S.apply_substitution({}, obj) is obj


@pytest.mark.parametrize("call, param", [
    (lambda S, bad: S.substitute_term(x(0), bad), "mapping"),
    (lambda S, bad: S.substitute_formula(P(), bad), "mapping"),
    (lambda S, bad: S._validate_mapping_sorts(bad), "mapping"),
    (lambda S, bad: S.apply_substitution(bad, x(0)), "subst"),
    (lambda S, bad: S.compose_substitutions(bad, {}), "s1"),
    (lambda S, bad: S.compose_substitutions({}, bad), "s2"),
    (lambda S, bad: S.compose_substitutions(bad, bad), "s1"),
])
@pytest.mark.parametrize("bad", [None, type("D", (dict,), {})(), [(x(0), c())]])
def test_dict_parameters(S, call, param, bad):
    with pytest.raises(TypeError) as e:
        call(S, bad)
    assert str(e.value) == f"Argument '{param}' has incorrect type (expected dict, got {type(bad).__name__})"


def test_keywords_and_arity(S):
    assert S.substitute_term(term=x(0), mapping={x(0): c()}) == c()
    assert S.substitute_formula(formula=P(x(0)), mapping={x(0): c()}) == P(c())
    assert S.apply_substitution(subst={x(0): c()}, term=x(0)) == c()
    assert S.compose_substitutions(s1={}, s2={x(0): c()}) == {x(0): c()}
    assert S._validate_mapping_sorts(mapping={x(0): c()}) is None
    for call in (lambda: S.substitute_term(x(0)), lambda: S.substitute_term(x(0), {}, {}),
                 lambda: S.substitute_term(x(0), mapping={}, extra=1),
                 lambda: S.compose_substitutions({}), lambda: S.unify_terms(x(0)),
                 lambda: S.unify_terms(x(0), x(1), {}, {}), lambda: S.unify_terms(x(0), x(1), sub={}),
                 lambda: S.unify_formulas(P()), lambda: S.unify_formulas(P(), P(), P())):
        with pytest.raises(TypeError):
            call()


def test_sort_validation(S):
    bad1, bad2 = Constant("k", sort=Nat), FunctionApp("h", 0, (), Nat)
    with pytest.raises(SortMismatchError) as e:
        S._validate_mapping_sorts({x(0): c(), x(3): bad1, x(4): bad2})
    assert str(e.value) == ("Sort mismatch in substitution: variable v3 has sort Ind, "
                            "but replacement term has sort Nat.")
    assert e.value.expected_sort == Ind and e.value.actual_sort == Nat
    for call in (S.substitute_term, S.substitute_formula):
        with pytest.raises(SortMismatchError, match="variable v3 has sort Ind"):
            call(P(x(0)), {x(3): bad1})
    with pytest.raises(SortMismatchError, match="variable v1 has sort Nat"):
        S.apply_substitution({n(1): c()}, x(0))
    assert S._validate_mapping_sorts({n(1): n(2), x(1): f(n(2))}) is None


def test_substitution_results(S):
    m = {x(1): x(0), x(0): c()}
    assert S.substitute_term(x(1), m) == x(0)
    assert S.apply_substitution(m, f(x(1), x(0))) == S.substitute_term(f(x(1), x(0)), m) == f(x(0), c())
    phi = Forall(x(2), Implies(P(x(1)), Q(x(2), x(0))))
    assert S.substitute_formula(phi, m) == Forall(x(2), Implies(P(x(0)), Q(x(2), c())))
    assert m == {x(1): x(0), x(0): c()} and list(m) == [x(1), x(0)]
    m = {x(0): c(), x(2): d()}
    S.substitute_formula(Forall(x(0), P(x(0))), m)
    assert list(m) == [x(2), x(0)]


@pytest.mark.parametrize("s1, s2, expected", [
    ({x(0): a()}, {x(0): b()}, [(x(0), b())]),
    ({x(0): a()}, {x(1): f(x(0))}, [(x(1), f(a())), (x(0), a())]),
    ({x(1): x(0), x(0): c()}, {x(0): x(1)}, [(x(1), x(0))]),
    ({}, {}, []),
    ({x(0): x(0), x(1): c()}, {}, [(x(1), c())]),
    ({}, {x(0): x(0), x(2): x(1)}, [(x(2), x(1))]),
])
def test_compose(S, s1, s2, expected):
    copies = dict(s1), dict(s2)
    result = S.compose_substitutions(s1, s2)
    assert list(result.items()) == expected
    assert result is not s1 and result is not s2 and (s1, s2) == copies


def test_compose_validates_s1_first(S):
    with pytest.raises(SortMismatchError, match="v1 has sort Nat"):
        S.compose_substitutions({n(1): c()}, {n(2): c()})
    with pytest.raises(SortMismatchError, match="v2 has sort Nat"):
        S.compose_substitutions({}, {n(2): c()})


@pytest.mark.parametrize("name, signature", [
    ("_validate_mapping_sorts", "(mapping)"),
    ("substitute_term", "(term, mapping)"),
    ("substitute_formula", "(formula, mapping)"),
    ("apply_substitution", "(subst, term)"),
    ("compose_substitutions", "(s1, s2)"),
    ("unify_terms", "(t1, t2, subst=None)"),
    ("unify_formulas", "(f1, f2)"),
])
def test_help_and_inspect_read_the_functions(name, signature):
    fn = getattr(substitutions, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ and fn.__module__ == "morvane.core.substitutions"
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_inspect_reads_the_transformer():
    SubstitutionTransformer = substitutions.SubstitutionTransformer
    assert str(inspect.signature(SubstitutionTransformer)) == "(mapping)"
    for name, parameters in [("_handle_quantifier", ["self", "bound_var", "body", "constructor"]),
                             ("_generate_fresh_variable", ["self", "base_var", "forbidden"]),
                             ("_rename_bound_variable", ["self", "formula", "old_var", "new_var"])]:
        assert list(inspect.signature(getattr(SubstitutionTransformer, name)).parameters) == parameters
