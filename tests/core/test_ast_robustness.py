"""Deep trees, reference counting and hostile constructor input."""
import gc
import sys
import tracemalloc

import pytest
from hypothesis import given, settings, strategies as st

from morvane.core import ast
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Ind

import canonical_reference as plain
from child import run_child_limited
from deep import DEPTH, SANITIZED, deep_formula, deep_term
from formulas import P, c, f, x
from growth import growth, least_cpu_time, traced_peak

@pytest.mark.usefixtures("deep_recursion_limit")
def test_deep_formulas_never_crash():
    a, b = deep_formula(DEPTH), deep_formula(DEPTH)
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert ast.formula_depth(a) == DEPTH + 1
    assert ast.formula_size(a) > DEPTH
    assert ast.free_variables(a) == {x(0), x(1)}
    assert ast.bound_variables(a) == {x(2)}
    # The recursive walks stop at the stack guard instead of running off the C stack.
    for walk in (repr, str, ast.canonicalize_bound_variables):
        with pytest.raises(RecursionError):
            walk(a)
    del a, b
    gc.collect()


@pytest.mark.usefixtures("deep_recursion_limit")
def test_deep_terms_never_crash():
    t = deep_term(DEPTH)
    atom = PredicateApp("P", 1, (t,))
    assert atom == PredicateApp("P", 1, (deep_term(DEPTH),))
    assert ast.formula_size(atom) == DEPTH + 2
    assert ast.free_variables(atom) == {x(0)}
    with pytest.raises(RecursionError):
        ast.canonicalize_bound_variables(Forall(x(0), atom))
    # Where the stack suffices the deep term is rebuilt: the bound variable keeps the first number.
    shallow = Forall(x(0), PredicateApp("P", 1, (deep_term(500),)))
    renamed = ast.canonicalize_bound_variables(shallow)
    assert renamed == shallow and renamed is not shallow


def test_very_deep_tree_is_freed_without_recursion():
    node = P()
    for _ in range(1_000_000):
        node = Not(node)
    del node  # a recursive deallocation would overflow the C stack here
    gc.collect()


def _churn(shared):
    for i in range(200):
        t = FunctionApp("f", 2, (shared, Constant("a")))
        atom = PredicateApp("P", 2, (t, shared))
        node = Forall(shared, And(atom, Not(Equality(t, shared))))
        ast.free_variables(node)
        ast.bound_variables(node)
        ast.canonicalize_bound_variables(node)
        repr(node)
        hash(node)
        assert node == Forall(shared, And(atom, Not(Equality(t, shared))))
        for bad in (
            lambda: FunctionApp("f", 3, (shared,)),
            lambda: PredicateApp("P", 1, (shared, shared)),
            lambda: PredicateApp("P", 1, [shared]),
            lambda: PredicateApp("P", 2, (shared, "junk")),
            lambda: Variable(-i - 1),
            lambda: ast.canonicalize_bound_variables(Not(shared)),
        ):
            with pytest.raises((InvalidFormulaError, TypeError)):
                bad()


def test_reference_counts_are_balanced():
    shared = Variable(11)
    _churn(shared)
    gc.collect()
    before = sys.getrefcount(shared), sys.getrefcount(Ind), sys.getrefcount(VariableKind.INDIVIDUAL)
    _churn(shared)
    gc.collect()
    after = sys.getrefcount(shared), sys.getrefcount(Ind), sys.getrefcount(VariableKind.INDIVIDUAL)
    assert after == before


def test_memory_does_not_grow_over_repeated_work():
    shared = Variable(12)
    _churn(shared)
    gc.collect()
    tracemalloc.start()
    try:
        _churn(shared)
        gc.collect()
        first = tracemalloc.get_traced_memory()[0]
        for _ in range(5):
            _churn(shared)
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - first
    finally:
        tracemalloc.stop()
    assert growth < 64 * 1024


# --- hostile constructor input ------------------------------------------------------

class Weird:
    """An object whose comparisons, truth value and hash all misbehave."""

    def __lt__(self, other):
        raise ValueError("no order")

    def __bool__(self):
        raise ValueError("no truth")

    def __hash__(self):
        raise ValueError("no hash")

    def __len__(self):
        raise ValueError("no length")


values = st.deferred(lambda: st.one_of(
    st.none(), st.booleans(), st.integers(-3, 3), st.integers(), st.floats(allow_nan=True),
    st.text(max_size=3), st.binary(max_size=2), st.just(Ind), st.sampled_from(list(VariableKind)),
    st.builds(Weird), st.just(x(0)), st.just(c()), st.just(P()), st.builds(object),
    st.lists(values, max_size=2), st.lists(values, max_size=3).map(tuple),
    st.dictionaries(st.text(max_size=1), st.integers(), max_size=1),
))

CLASSES = [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff,
           Forall, Exists, ast.Term, ast.Formula]
KEYWORDS = ["id", "kind", "sort", "name", "func", "arity", "args", "return_sort", "pred", "left",
            "right", "operand", "variable", "body", "bogus"]


@settings(max_examples=400, deadline=None)
@given(cls=st.sampled_from(CLASSES), args=st.lists(values, max_size=5),
       kwargs=st.dictionaries(st.sampled_from(KEYWORDS), values, max_size=3))
def test_no_constructor_input_crashes(cls, args, kwargs):
    try:
        node = cls(*args, **kwargs)
    except (TypeError, ValueError, InvalidFormulaError, OverflowError):
        return
    assert isinstance(node, cls)
    for probe in (hash, repr, lambda n: n == n, lambda n: n == cls(*args, **kwargs), ast.free_variables):
        try:
            probe(node)
        except (TypeError, ValueError, InvalidFormulaError):
            pass


def test_equal_shared_structures_compare_without_unfolding():
    # Each level uses its child twice: 80 levels unfold to 2**80 paths.
    def dag(levels):
        node = P()
        for _ in range(levels):
            node = And(node, node)
        return node

    assert dag(80) == dag(80)
    assert dag(80) != And(dag(79), P())


# ---------------------------------------------------------------- shared trees, long chains

def doubled(levels, node):
    """`node` taken twice at each of `levels` levels: 2^levels paths."""
    for _ in range(levels):
        node = And(node, node)
    return node


def quantifier_chain(n):
    """forall x0 ... forall x(n-1). P(x0, x(n-1))"""
    node = P(x(0), x(n - 1))
    for i in reversed(range(n)):
        node = Forall(x(i), node)
    return node


def test_shared_subtrees_are_taken_once():
    x0, x1, x2 = x(0), x(1), x(2)
    assert ast.free_variables(doubled(60, Forall(x0, P(x0, x1)))) == {x1}

    # The two places of each level bind different variables.
    def scoped(levels):
        node = P(x0, x1, x2)
        for i in range(levels):
            node = And(Forall(x(i % 3), node), Exists(x((i + 1) % 3), node))
        return node

    assert ast.free_variables(scoped(10)) == plain.free_variables(scoped(10))
    assert ast.free_variables(scoped(60)) == {x0, x1, x2}
    assert ast.free_variables(Forall(x0, Exists(x1, Forall(x2, scoped(60))))) == set()

    # What binds nothing is rebuilt once where the same renaming is in force: here twice.
    unbound = doubled(60, P(x0, x(5)))
    renamed = ast.canonicalize_bound_variables(unbound)
    assert renamed == unbound and renamed is not unbound and renamed.left is renamed.right
    renamed = ast.canonicalize_bound_variables(Forall(x0, And(unbound, Exists(x(5), unbound))))
    assert renamed == Forall(x0, And(unbound, Exists(x1, doubled(60, P(x0, x1)))))

    # A quantified part draws new ids at each of its 2^40 places: refused, with the size.
    nodes = 2 * 2**40 + 2**40 - 1  # each quantifier with its variable, and the conjunctions
    with pytest.raises(MemoryError, match=rf"^the canonical form of this formula \({nodes} nodes\) does not fit in memory$"):
        ast.canonicalize_bound_variables(doubled(40, Forall(x0, P(x0, x1))))


def test_renumbering_a_chain_of_quantifiers_grows_linearly():
    small, large = quantifier_chain(2000), quantifier_chain(8000)
    calls = [lambda f=f: ast.canonicalize_bound_variables(f) for f in (small, large)]
    assert growth(traced_peak, *calls, 6) < 6  # 4 when linear, 16 when quadratic
    assert growth(least_cpu_time, *calls, 10) < 10


# ---------------------------------------------------------------- memory running out

def shared_and(levels):
    g = PredicateApp("p", 0, ())
    for _ in range(levels):
        g = And(g, g)
    return g


def shared_and_repr_length(levels):
    # Each level writes "And(left=" L ", right=" L ")".
    return 2 ** levels * (len(repr(PredicateApp("p", 0, ()))) + 18) - 18


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("render", ["repr", "str"])
def test_text_of_a_shared_tree_too_long_for_memory(render):
    """41 node objects whose text has 2^40 leaves: MemoryError names the
    text and its length before memory runs out."""
    assert len(repr(shared_and(3))) == shared_and_repr_length(3)
    out = run_child_limited(f"""
        from morvane.core.ast import And, PredicateApp
        g = PredicateApp("p", 0, ())
        for _ in range(40):
            g = And(g, g)
        limit_memory(1 << 30)
        try:
            {render}(g)
        except MemoryError as e:
            print(e)
        h = g
        for _ in range(30):
            h = h.left
        print(len({render}(h)))
    """)
    assert out.splitlines() == [
        f"the repr of this node ({shared_and_repr_length(40)} characters) does not fit in memory",
        str(shared_and_repr_length(10))]


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_freeing_nodes_when_memory_is_gone():
    """Nodes freed after MemoryError, with no memory left even for small
    blocks, neither abort the process nor leak (the release of deep trees
    keeps no per-thread storage that its first use would have to allocate)."""
    out = run_child_limited("""
        import morvane.constructive.resolution  # modules loaded later get their thread storage on demand
        from morvane.core.ast import Not, PredicateApp
        p = PredicateApp("p", 0, ())
        limit_memory(256 << 20)
        nodes, filler = [], []
        try:
            while True:
                nodes.append(Not(Not(p)))
        except MemoryError:
            pass
        for size in (1 << 20, 1 << 16, 1 << 12, 1 << 8, 64, 16):
            try:
                while True:
                    filler.append(bytearray(size))
            except MemoryError:
                pass
        try:
            repr(nodes[-1])
        except MemoryError:
            pass
        del nodes
        del filler
        print("freed")
    """)
    assert out.split() == ["freed"]


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
def test_memory_errors_of_the_walks_say_what_did_not_fit():
    """A chain of 20,000 quantifiers is renumbered within little memory;
    with too little for a wide formula, the walks fail with a MemoryError
    that names what did not fit, whatever allocation failed."""
    out = run_child_limited("""
        from morvane.core.ast import And, Forall, PredicateApp, Variable, canonicalize_bound_variables, free_variables
        n = 20_000
        chain = PredicateApp("P", 2, (Variable(0), Variable(n - 1)))
        for i in reversed(range(n)):
            chain = Forall(Variable(i), chain)
        canonicalize_bound_variables(chain)  # the stack grows as deep as the chain needs, before the limit
        # 2^16 quantified atoms, each with a free variable of its own
        level = [Forall(Variable(i), PredicateApp("P", 2, (Variable(i), Variable(i + 2**16)))) for i in range(2**16)]
        while len(level) > 1:
            level = [And(level[i], level[i + 1]) for i in range(0, len(level), 2)]
        wide = level[0]
        limit_memory(256 << 20)
        print(canonicalize_bound_variables(chain) == chain)
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        for room in (4 << 20, 2 << 20, 1 << 20, 512 << 10):
            with open("/proc/self/statm") as fh:
                used = int(fh.read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (min(used + room, hard), hard))
            for call in (free_variables, canonicalize_bound_variables):
                try:
                    call(wide)
                except MemoryError as e:
                    print(repr(e))
    """)
    first, *errors = out.splitlines()
    assert first == "True"
    assert len(errors) >= 4
    assert all(e.startswith("MemoryError('") and e.endswith(" does not fit in memory')") for e in errors)
