"""The module's native paths against its step-by-step path: the walk that
stands in for visits of the class as defined, unification on the formula
store, deep and shared input, and the C API other modules use."""
import contextlib
import ctypes
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane.core import substitutions as S
from morvane.core.ast import (
    And, Constant, Equality, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable, free_variables,
)
from morvane.core.exceptions import SortMismatchError, UnificationError
from morvane.core.sorts import Nat

import substitutions_reference as R
from child import run_child, run_child_limited
from deep import DEPTH, SANITIZED, deep_formula, deep_term
from formulas import P, c, f, x
from substitution_strategies import (
    capturing_mappings, formula_mappings, formulas, mixed_terms, nested_quantifiers, renaming_cases, scope_sets,
    substitutions,
)


class Steps(S.SubstitutionTransformer):
    """Takes the ordinary path: every node through the dispatch table."""


class MyVar(Variable):
    pass


@contextlib.contextmanager
def class_changed():
    """The module's class with one helper replaced by an equivalent: the
    module's functions then take the step-by-step path."""
    cls = S.SubstitutionTransformer
    original = cls.__dict__["_rename_bound_variable"]
    cls._rename_bound_variable = lambda self, *a: original(self, *a)
    try:
        yield
    finally:
        cls._rename_bound_variable = original


def outcome(call, *args):
    try:
        return "ok", call(*args)
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        return type(e), str(e)


odd_values = st.sampled_from([5, P(), Not(P()), MyVar(0), Constant("k", sort=Nat)])
odd_mappings = st.dictionaries(st.builds(Variable, st.integers(0, 5)), mixed_terms | odd_values, max_size=3)
odd_formulas = formulas | st.builds(lambda phi: And(phi, Not(5)), formulas) | st.builds(
    lambda phi: Forall(Variable(1), And(phi, MyVar(2))), formulas)


@settings(max_examples=400, deadline=None)
@given(odd_formulas, formula_mappings | odd_mappings)
def test_native_walk_agrees_with_the_step_by_step_path(phi, mapping):
    m1, m2, m3 = dict(mapping), dict(mapping), dict(mapping)
    native = outcome(S.SubstitutionTransformer(m1).visit, phi)
    steps = outcome(Steps(m2).visit, phi)
    reference = outcome(R.SubstitutionTransformer(m3).visit, phi)
    assert native == steps == reference
    assert list(m1) == list(m2) == list(m3)


@settings(max_examples=400, deadline=None)
@given(renaming_cases() | st.tuples(nested_quantifiers, capturing_mappings), scope_sets)
def test_renaming_at_nested_levels_agrees_with_the_reference(case, scope):
    phi, mapping = case
    # the same fresh variables, dictionary order and scope set afterwards
    m1, m2 = dict(mapping), dict(mapping)
    t1, t2 = S.SubstitutionTransformer(m1), R.SubstitutionTransformer(m2)
    t1.scope_bound_vars.update(scope)
    t2.scope_bound_vars.update(scope)
    assert outcome(t1.visit, phi) == outcome(t2.visit, phi)
    assert list(m1.items()) == list(m2.items())
    assert all(k1 is k2 for k1, k2 in zip(m1, m2))
    assert t1.scope_bound_vars == t2.scope_bound_vars == scope


@settings(max_examples=300, deadline=None)
@given(renaming_cases(sorted_values=True))
def test_substitute_formula_renames_as_the_reference(case):
    phi, mapping = case
    m1, m2 = dict(mapping), dict(mapping)
    assert outcome(S.substitute_formula, phi, m1) == outcome(R.substitute_formula, phi, m2)
    assert list(m1.items()) == list(m2.items())


def joined(pieces, picks):
    """The pieces joined pairwise, again and again: the same objects stand
    at several places of the result."""
    nodes = list(pieces)
    for i, j, k in picks:
        nodes.append((And, Or, Implies)[k](nodes[i % len(nodes)], nodes[j % len(nodes)]))
    return nodes[-1]


shared_formulas = st.builds(joined, st.lists(formulas, min_size=1, max_size=4),
                            st.lists(st.tuples(st.integers(0, 40), st.integers(0, 40), st.integers(0, 2)),
                                     min_size=1, max_size=12))


@settings(max_examples=300, deadline=None)
@given(shared_formulas, formula_mappings)
def test_shared_parts_agree_with_the_reference(phi, mapping):
    # a part met again is substituted once, and the entries its quantifiers
    # took out and put back move to the end again, the same key objects
    m1, m2 = dict(mapping), dict(mapping)
    native = outcome(S.SubstitutionTransformer(m1).visit, phi)
    reference = outcome(R.SubstitutionTransformer(m2).visit, phi)
    assert native == reference
    assert list(m1.items()) == list(m2.items())
    assert all(k1 is k2 for k1, k2 in zip(m1, m2))


@settings(max_examples=200, deadline=None)
@given(formulas, formula_mappings)
def test_module_functions_agree_with_a_changed_class(phi, mapping):
    fast = outcome(S.substitute_formula, phi, dict(mapping))
    with class_changed():
        slow = outcome(S.substitute_formula, phi, dict(mapping))
    assert fast == slow


@settings(max_examples=300, deadline=None)
@given(mixed_terms, mixed_terms, substitutions(mixed_terms) | odd_mappings)
def test_store_unification_agrees_with_the_step_by_step_path(t1, t2, subst):
    fast = outcome(S.unify_terms, t1, t2, dict(subst))
    with class_changed():
        slow = outcome(S.unify_terms, t1, t2, dict(subst))
    assert fast == slow
    if fast[0] == "ok":
        assert list(fast[1].items()) == list(slow[1].items())


def test_class_changes_are_seen():
    mapping = {x(0): c()}
    node = P(x(0), f(x(1)))
    calls = []
    cls = S.SubstitutionTransformer
    original = cls.__dict__["visit_constant"]
    cls.visit_constant = lambda self, n: calls.append(n) or original(self, n)
    try:
        assert S.substitute_formula(node, mapping) == P(c(), f(x(1)))
        assert S.substitute_formula(P(c("k")), mapping) == P(c("k"))
    finally:
        cls.visit_constant = original
    assert calls == [c("k")]
    # an instance attribute shadowing a handler is seen too
    t = cls({x(1): c("k")})
    t.visit_constant = lambda n: calls.append(n) or n
    assert t.visit(P(x(1), c("z"))) == P(c("k"), c("z")) and calls[-1] == c("z")


def test_dispatch_table_changes_are_seen():
    cls = S.SubstitutionTransformer
    table = cls._dispatch_table
    old = table[Constant]
    table[Constant] = "visit_variable"
    try:
        t = cls({c("k"): x(9)})
        assert t.visit(P(c("k"))) == P(x(9))
    finally:
        table[Constant] = old
    assert cls({c("k"): x(9)}).visit(P(c("k"))) == P(c("k"))


# --------------------------------------------------------------- big input

@pytest.fixture(scope="module")
def deep():
    return deep_formula(DEPTH)


@pytest.mark.usefixtures("deep_recursion_limit")
def test_deep_formula(deep):
    result = S.substitute_formula(deep, {x(0): c(), x(2): c("k")})
    assert free_variables(result) == {x(1)}
    # x2 is bound at every fourth level and captures the replacement at each:
    # every level renames its whole body, which the native walk leaves to the
    # ordinary path past a few hundred nested levels
    capturing = deep_formula(4000)
    for node in (capturing, deep_formula(1000)):
        try:
            result = S.substitute_formula(node, {x(1): x(2)})
        except RecursionError:
            assert node is capturing
        else:
            assert free_variables(result) == {x(0), x(2)}
    try:  # the ordinary path recurses: it may run out of stack, and must say so
        Steps({x(0): c()}).visit(deep_term(DEPTH))
    except RecursionError:
        pass


@pytest.mark.usefixtures("deep_recursion_limit")
def test_deep_terms():
    t1, t2 = deep_term(DEPTH), deep_term(DEPTH)
    deeper = FunctionApp("g", 1, (t2,))
    assert S.unify_terms(FunctionApp("h", 2, (t1, x(1))), FunctionApp("h", 2, (x(1), t1))) == {x(1): t1}
    assert S.unify_terms(t1, FunctionApp("g", 1, (x(5),))) == {x(5): deep_term(DEPTH - 1)}
    with pytest.raises(UnificationError, match="^Function symbol/arity|^Cannot unify"):
        S.unify_terms(t1, FunctionApp("g", 1, (FunctionApp("q", 0, ()),)))
    assert S.unify_terms(deeper, FunctionApp("g", 1, (x(7),))) == {x(7): t2}
    assert S.substitute_term(t1, {x(0): c()}) == S.substitute_term(t2, {x(0): c()})
    try:
        S.unify_terms(x(0), t1)  # the occur-check message prints the whole term
    except (UnificationError, RecursionError):
        pass


def dag(depth, leaf):
    node = leaf
    for _ in range(depth):
        node = FunctionApp("f", 2, (node, node))
    return node


TOO_LARGE = """
from morvane.core.ast import And, Constant, Forall, PredicateApp, Variable
from morvane.core import substitutions as S, visitors as V
# a quantifier over each key at each of 40 levels: the parts below stand
# under 2**40 different sets of entries, each substituted differently
xs = [Variable(i) for i in range(41)]
d = PredicateApp("P", 40, tuple(xs[1:]))
for i in range(1, 41):
    d = And(Forall(xs[i], d), d)
m = {x: Constant("c") for x in xs[1:]}
calls = [lambda: S.substitute_formula(d, dict(m)), lambda: S.SubstitutionTransformer(dict(m)).visit(d),
         lambda: V.SubstitutionTransformer(dict(m)).visit(d),
         lambda: type("T", (V.SubstitutionTransformer,), {})(dict(m)).visit(d)]
limit_memory(128 << 20)
for call in calls:
    try:
        call()
    except MemoryError as e:
        print(e)
"""


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_results_that_do_not_fit_are_refused_by_name():
    assert run_child_limited(TOO_LARGE).splitlines() == ["the result of this substitution does not fit in memory"] * 4


RENAMING_TOO_LARGE = """
from morvane.core import substitutions as S, visitors as V
from substitution_inputs import renaming_at_every_quantifier
def replaced(cls):
    return type("T", (cls,), {"visit_predicate_app": lambda self, node: cls.visit_predicate_app(self, node)})
limit_memory(256 << 20)
# the native walks rename as they go down: 40,000 levels fit at ease
f, s = renaming_at_every_quantifier(40000)
for call in (S.substitute_formula, lambda f, s: S.SubstitutionTransformer(s).visit(f),
             lambda f, s: V.SubstitutionTransformer(s).visit(f)):
    print(call(f, dict(s)).variable.id)
# step by step, every level keeps a renamed copy of the body below it while
# it runs: n * n / 2 nodes at once
f, s = renaming_at_every_quantifier(6000)
for cls in (S.SubstitutionTransformer, V.SubstitutionTransformer):
    try:
        replaced(cls)(dict(s)).visit(f)
    except MemoryError as e:
        print(e)
"""


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_renaming_at_every_level_fits_or_is_refused_by_name():
    assert run_child_limited(RENAMING_TOO_LARGE).splitlines() == ["40001", "40001", "40001"] + [
        "the step-by-step renaming of this substitution does not fit in memory"] * 2


def test_shared_subterms_are_walked_once():
    # 2**80 leaves as a tree, 81 nodes as a DAG
    t = dag(80, x(0))
    result = S.substitute_term(t, {x(0): c()})
    for _ in range(80):
        assert result.args[0] is result.args[1]
        result = result.args[0]
    assert result == c()
    phi = Forall(x(1), And(P(t), P(t)))
    assert S.substitute_formula(phi, {x(0): x(1)}).variable == x(2)
    assert S.unify_terms(dag(80, x(0)), dag(80, f(x(1), c()))) == {x(0): f(x(1), c())}
    with pytest.raises(UnificationError, match="^Constant mismatch"):
        S.unify_terms(dag(80, FunctionApp("p", 2, (x(0), c("a")))), dag(80, FunctionApp("p", 2, (x(1), c("b")))))


# ------------------------------------------------------------------- C API

class _Api(ctypes.Structure):
    _binary = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object)
    _ternary = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)
    _fields_ = [
        ("version", ctypes.c_int),
        ("substitute_term", _binary),
        ("substitute_formula", _binary),
        ("apply_substitution", _binary),
        ("compose_substitutions", _binary),
        ("unify_terms", _ternary),
        ("unify_formulas", _binary),
        ("substitute_shared", _binary),
        ("unify_term_ids", ctypes.c_void_p),
        ("unify_atom_ids", ctypes.c_void_p),
        ("substitute_ids", ctypes.c_void_p),
    ]


@pytest.fixture(scope="module")
def capi():
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    address = get(S._C_API, b"morvane.core.substitutions._C_API")
    return _Api.from_address(address)


def test_c_api_on_python_nodes(capi):
    assert capi.version >= 1
    assert capi.unify_terms(f(x(0), c()), f(c("k"), x(1)), None) == {x(0): c("k"), x(1): c()}
    assert capi.unify_formulas(P(x(0)), P(c())) == {x(0): c()}
    assert capi.substitute_formula(Forall(x(1), P(x(0), x(1))), {x(0): x(1)}) == Forall(x(2), P(x(1), x(2)))
    assert capi.substitute_term(f(x(0)), {x(0): c()}) == f(c())
    assert capi.apply_substitution({x(0): c()}, x(0)) == c()
    assert capi.compose_substitutions({x(0): c()}, {x(1): x(0)}) == {x(1): c(), x(0): c()}
    with pytest.raises(SortMismatchError):
        capi.substitute_term(x(0), {x(0): Constant("k", sort=Nat)})
    with pytest.raises(TypeError, match="Argument 'subst'"):
        capi.unify_terms(x(0), x(1), [])


@settings(max_examples=300, deadline=None)
@given(odd_formulas | mixed_terms, formula_mappings | odd_mappings)
def test_substitution_on_the_store_agrees(capi, phi, mapping):
    # the store engine's renaming, fresh ids and scopes against the walk's
    shared = outcome(capi.substitute_shared, phi, dict(mapping))
    checked = outcome(S._validate_mapping_sorts, mapping)
    walked = outcome(Steps(dict(mapping)).visit, phi)
    if not mapping:
        assert shared == ("ok", phi)
    elif checked[0] != "ok":
        assert shared == checked
    elif walked[0] == "ok":
        assert shared == walked


def test_store_substitution_shares_equal_subtrees(capi):
    result = capi.substitute_shared(And(P(f(x(0))), P(f(x(0)))), {x(0): c()})
    assert result == And(P(f(c())), P(f(c()))) and result.left is result.right
    assert capi.substitute_shared(Forall(x(1), P(x(0), x(1))), {x(0): x(1)}) == Forall(x(2), P(x(1), x(2)))
    assert capi.substitute_shared(dag(60, x(0)), {x(0): c()}) == dag(60, c())
    assert capi.substitute_shared(P(), {}) is not None


SMALL_STACKS = """
import ctypes, sys
sys.setrecursionlimit(10**6)
from morvane.core import substitutions as S
from morvane.core.ast import Constant, FunctionApp, Variable
from small_stack import SIZES, chain, on_thread

get = ctypes.pythonapi.PyCapsule_GetPointer
get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
binary = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object)
table = (ctypes.c_void_p * 8).from_address(get(S._C_API, b"morvane.core.substitutions._C_API"))
substitute_shared = binary(table[7])  # after the version (padded) and six entry points

class Steps(S.SubstitutionTransformer):
    pass

x0, x1, c = Variable(0), Variable(1), Constant("c")
deep, term = chain(10**5), x0
for _ in range(10**5):
    term = FunctionApp("g", 1, (term,))
ops = [
    lambda f: S.substitute_formula(f, {x0: c, x1: Constant("d")}),
    lambda f: Steps({x0: c}).visit(f),
    lambda f: substitute_shared(f, {x0: c}),
    lambda t: S.unify_terms(t, FunctionApp("g", 1, (x1,))),
    lambda t: S.substitute_term(t, {x0: c}),
]
# a replacement that the quantifiers could capture: their bodies are tested
ops.append(lambda f: S.substitute_formula(f, {x1: x0}))
for size in SIZES:
    outcomes = on_thread(size, [(op, deep) for op in ops[:3]] + [(op, term) for op in ops[3:5]] + [(ops[5], deep)])
    kinds = [o[0] if o[0] == "ok" else o[1].__name__ for o in outcomes]
    assert all(k in ("ok", "RecursionError") for k in kinds), (size, kinds)
    # explicit stacks: done in full whatever the stack
    assert kinds[0] == kinds[3] == kinds[4] == "ok", (size, kinds)
print("ok")
"""


def test_small_thread_stacks():
    assert run_child(SMALL_STACKS).strip() == "ok"


def test_reference_counts_are_balanced():
    terms = [f(x(0), c()), f(c("k"), x(1))]
    mapping = {x(0): x(1)}
    phi = Forall(x(1), P(x(0), x(1)))
    before = [sys.getrefcount(o) for o in (*terms, phi, mapping)]
    for _ in range(100):
        S.unify_terms(*terms)
        S.substitute_formula(phi, mapping)
        with pytest.raises(UnificationError):
            S.unify_terms(terms[0], f(c("q"), c("r")))
    assert [sys.getrefcount(o) for o in (*terms, phi, mapping)] == before
