"""Literals and clauses of morvane.prover.clausifier, run against the module
and its plain-Python rendering alike."""
import dataclasses

import pytest

from morvane.core.ast import Variable
from morvane.core.exceptions import InvalidFormulaError, SortMismatchError
from morvane.core.sorts import Nat

from clausifier_cases import IMPLEMENTATIONS, C, atom, const, eq, fn, v  # noqa: F401  (C is a fixture)

x, y, z = v(0), v(1), v(2)
P = lambda *a: atom("P", *a)  # noqa: E731
Q = lambda *a: atom("Q", *a)  # noqa: E731


# ---------------------------------------------------------------- Literal

def test_literal_fields_and_record_form(C):
    p = P(x)
    lit = C.Literal(p)
    assert lit.atom is p and lit.positive is True
    assert C.Literal(atom=p, positive=False).positive is False
    assert repr(lit) == f"Literal(atom={p!r}, positive=True)"
    assert [f.name for f in dataclasses.fields(C.Literal)] == ["atom", "positive", "_hash_cache", "_free_vars"]
    init = [f.name for f in dataclasses.fields(C.Literal) if f.init]
    assert init == ["atom", "positive"]
    with pytest.raises(TypeError):
        C.Literal(p, True, 5)
    with pytest.raises(TypeError):
        C.Literal()


def test_literal_caches(C):
    p = P(x, fn("f", y))
    lit = C.Literal(p, False)
    assert lit._hash_cache == hash((C.Literal, p, False)) == hash(lit)
    assert lit._free_vars == frozenset({x, y}) and type(lit._free_vars) is frozenset
    assert C.Literal(P(const("c")))._free_vars == frozenset()


def test_literal_equality_and_hash(C):
    a, b = C.Literal(P(x)), C.Literal(P(v(0)))
    assert a == b and hash(a) == hash(b) and a is not b
    assert a != C.Literal(P(x), False) and a != C.Literal(Q(x))
    assert a != (P(x), True)
    assert len({a, b, C.Literal(P(x), False)}) == 2
    with pytest.raises(TypeError):
        a < b  # noqa: B015


def test_literal_is_frozen(C):
    lit = C.Literal(P(x))
    for name in ("atom", "positive", "_hash_cache", "_free_vars"):
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(lit, name, None)


def test_negate_twice(C):
    p = P(x)
    lit = C.Literal(p)
    neg = lit.negate()
    assert type(neg) is C.Literal and neg.positive is False and neg.atom is p
    back = neg.negate()
    assert back == lit and hash(back) == hash(lit) and back is not lit and back.atom is p
    assert C.Literal(p, 0).negate().positive is True


def test_literal_free_variables_is_a_fresh_copy(C):
    lit = C.Literal(P(x, y))
    got = lit.free_variables()
    assert got == {x, y} and type(got) is set
    got.add(z)
    assert lit.free_variables() == {x, y} and lit._free_vars == frozenset({x, y})
    assert lit.free_variables() is not lit.free_variables()


@pytest.mark.parametrize("subst", [None, [], 5, "x"])
def test_substitute_wants_exactly_a_dict(C, subst):
    lit = C.Literal(P(x))
    for record in (lit, C.Clause(frozenset({lit}))):
        with pytest.raises(TypeError) as e:
            record.substitute(subst)
        assert str(e.value) == (f"Argument 'subst' has incorrect type (expected dict, got "
                                f"{type(subst).__name__})")


def test_substitute_refuses_dict_subclasses(C):
    class D(dict):
        pass

    with pytest.raises(TypeError, match=r"expected dict, got D\)"):
        C.Literal(P(x)).substitute(D({x: y}))


def test_literal_substitute(C):
    lit = C.Literal(P(x, y), False)
    assert lit.substitute({}) is lit
    assert lit.substitute(subst={}) is lit
    c = const("c")
    got = lit.substitute({x: c})
    assert type(got) is C.Literal and got == C.Literal(P(c, y), False)
    assert got.free_variables() == {y}
    # A binding whose variable does not occur still rebuilds the atom.
    same = lit.substitute({z: c})
    assert same == lit and same is not lit and same.atom is not lit.atom
    e = C.Literal(eq(x, fn("f", y)))
    assert e.substitute({y: c}) == C.Literal(eq(x, fn("f", c)))


def test_substitute_sort_mismatch_propagates(C):
    n = Variable(id=5, sort=Nat)
    with pytest.raises(SortMismatchError):
        C.Literal(P(x)).substitute({x: n})
    with pytest.raises(SortMismatchError):
        C.Clause(frozenset({C.Literal(P(x))})).substitute({x: n})


def test_literal_construction_failures(C):
    with pytest.raises(TypeError):
        C.Literal([1, 2])
    with pytest.raises(InvalidFormulaError):
        C.Literal("P")
    with pytest.raises(TypeError):
        C.Literal(P(x), [])


@pytest.mark.parametrize("literal, text", [
    (lambda C: C.Literal(P(v(0))), "PredicateApp(pred='P', arity=1, args=(Variable(sort=Ind, id=0, "
                                   "kind=<VariableKind.INDIVIDUAL: 'INDIVIDUAL'>),))"),
    (lambda C: C.Literal(P(), False), "\u00acPredicateApp(pred='P', arity=0, args=())"),
    (lambda C: C.Literal(eq(const("a"), const("b"))), "Constant(sort=Ind, name='a') = Constant(sort=Ind, name='b')"),
    (lambda C: C.Literal(eq(const("a"), const("b")), False),
     "Constant(sort=Ind, name='a') \u2260 Constant(sort=Ind, name='b')"),
])
def test_literal_text(C, literal, text):
    lit = literal(C)
    assert lit.to_string() == text and str(lit) == text


# ---------------------------------------------------------------- Clause

def test_empty_clause(C):
    c = C.Clause()
    assert c.literals == frozenset() and type(c.literals) is frozenset
    assert c.is_empty is True and c.is_unit is False and c.is_tautology is False
    assert c.free_variables() == set()
    assert c.to_string() == str(c) == "\u25a1"
    assert repr(c) == "Clause(literals=frozenset())"
    assert c == C.Clause(frozenset()) and hash(c) == hash((C.Clause, frozenset()))
    assert C.Clause().literals is not None


def test_clause_fields(C):
    assert [f.name for f in dataclasses.fields(C.Clause)] == ["literals", "_hash_cache", "_is_tautology",
                                                              "_free_vars"]
    assert [f.name for f in dataclasses.fields(C.Clause) if f.init] == ["literals"]
    c = C.Clause(frozenset({C.Literal(P(x))}))
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.literals = frozenset()


def test_clause_properties(C):
    p, q = C.Literal(P(x)), C.Literal(Q(y), False)
    unit = C.Clause(frozenset({p}))
    assert unit.is_unit and not unit.is_empty and not unit.is_tautology
    two = C.Clause(literals=frozenset({p, q}))
    assert not two.is_unit and two.free_variables() == {x, y}
    assert two == C.Clause(frozenset({C.Literal(Q(v(1)), False), C.Literal(P(v(0)))}))
    assert hash(two) == hash((C.Clause, two.literals))
    # A literal and an equal copy make a unit clause.
    assert C.Clause(frozenset({p, C.Literal(P(x))})).is_unit
    for name in ("is_empty", "is_unit", "is_tautology"):
        # (a read-only property: the frozen record's guard or the property refuses)
        with pytest.raises((AttributeError, TypeError)):
            setattr(two, name, True)


def test_tautology(C):
    p = P(x)
    assert C.Clause(frozenset({C.Literal(p), C.Literal(P(v(0)), False)})).is_tautology is True
    a, b = eq(x, y), eq(y, x)
    assert C.Clause(frozenset({C.Literal(a), C.Literal(b, False)})).is_tautology is False
    assert C.Clause(frozenset({C.Literal(eq(x, x))})).is_tautology is False
    assert C.Clause(frozenset({C.Literal(a), C.Literal(eq(x, y), False)})).is_tautology is True
    # Polarity is read with the truth test.
    assert C.Clause(frozenset({C.Literal(p, 1), C.Literal(p, 0)})).is_tautology is True


def test_clause_free_variables_fresh_copy(C):
    c = C.Clause(frozenset({C.Literal(P(x)), C.Literal(Q(y, fn("f", z)))}))
    got = c.free_variables()
    assert got == {x, y, z}
    got.clear()
    assert c.free_variables() == {x, y, z}
    assert c._free_vars == frozenset({x, y, z}) and type(c._free_vars) is frozenset


def test_clause_substitute(C):
    px, py = C.Literal(P(x)), C.Literal(P(y))
    c = C.Clause(frozenset({px, py}))
    assert c.substitute({}) is c
    merged = c.substitute({x: y})
    assert type(merged) is C.Clause and merged.is_unit and merged == C.Clause(frozenset({py}))
    taut = C.Clause(frozenset({px, py.negate()})).substitute({x: y})
    assert taut.is_tautology and len(taut.literals) == 2
    assert c.substitute(subst={x: const("a")}).free_variables() == {y}


def test_clause_text_sorts_literal_texts(C):
    a = C.Literal(atom("A"))
    b = C.Literal(atom("B"), False)
    e = C.Literal(eq(const("c"), const("d")), False)
    c = C.Clause(frozenset({b, a, e}))
    texts = sorted([a.to_string(), b.to_string(), e.to_string()])
    assert c.to_string() == " \u2228 ".join(texts) == str(c)
    # The negated predicate atom comes last: its first character is above ASCII.
    assert c.to_string().endswith(b.to_string())
    assert c.to_string().startswith("Constant(")


def test_clause_construction_failures(C):
    lit = C.Literal(P(x))
    with pytest.raises(TypeError):
        C.Clause([lit])
    with pytest.raises(TypeError):
        C.Clause({lit})
    with pytest.raises(AttributeError):
        C.Clause(frozenset({1}))
    with pytest.raises(AttributeError):
        C.Clause((P(x),))
    # A tuple of literals is stored unchanged.
    assert C.Clause((lit,)).literals == (lit,)


def test_records_are_no_subclasses_of_anything(C):
    assert C.Literal.__bases__ == (object,) and C.Clause.__bases__ == (object,)
    assert dataclasses.is_dataclass(C.Literal) and dataclasses.is_dataclass(C.Clause)
    assert not hasattr(C.Literal(P(x)), "__dict__")


def test_pickled_records_hash_in_another_process():
    # Hashes of texts differ from one process to the next: a record loaded
    # elsewhere must hash as records made there do.
    import os
    import pickle
    import subprocess
    import sys

    from clausifier_cases import load

    C = load("native")
    lit = C.Literal(P(const("c")), False)
    clause = C.Clause(frozenset({lit, C.Literal(Q(x))}))
    script = (
        "import pickle, sys\n"
        "from morvane.core.ast import Constant, PredicateApp, Variable\n"
        "from morvane.prover.clausifier import Clause, Literal\n"
        "lit, clause = pickle.loads(sys.stdin.buffer.read())\n"
        "fresh = Literal(PredicateApp('P', 1, (Constant('c'),)), False)\n"
        "again = Clause(frozenset({fresh, Literal(PredicateApp('Q', 1, (Variable(0),)))}))\n"
        "assert lit == fresh and hash(lit) == hash(fresh) and lit in {fresh}\n"
        "assert clause == again and hash(clause) == hash(again) and clause in {again}\n"
        "assert not clause.is_tautology and clause.free_variables() == {Variable(0)}\n"
        "print('ok')\n")
    env = dict(os.environ, PYTHONHASHSEED="12345")
    out = subprocess.run([sys.executable, "-c", script], input=pickle.dumps((lit, clause)), capture_output=True,
                         env=env)
    assert out.stdout.strip() == b"ok", out.stderr.decode()
