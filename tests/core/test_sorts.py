"""The sort module: sort values, their text, equality and hashing, also for
sorts nested far deeper than the C stack could follow by recursion."""
import pickle

import pytest

from morvane.core import sorts
from morvane.core.sorts import Bool, FunctionSort, Ind, Nat, ParameterizedSort, PrimitiveSort

from child import run_child

L = lambda *p: ParameterizedSort("L", p)  # noqa: E731
M = lambda *p: ParameterizedSort("M", p)  # noqa: E731


@pytest.mark.parametrize("sort, text", [
    (Ind, "Ind"),
    (PrimitiveSort("Real"), "Real"),
    (L(Ind), "L[Ind]"),
    (M(), "M[]"),
    (M(Ind, L(Nat), Bool), "M[Ind, L[Nat], Bool]"),
    (FunctionSort((), Ind), "() -> Ind"),
    (FunctionSort((Ind,), Nat), "(Ind) -> Nat"),
    (FunctionSort((Ind, L(Nat)), FunctionSort((Bool,), Bool)), "(Ind, L[Nat]) -> (Bool) -> Bool"),
    (L(FunctionSort((Ind, Nat), M(Bool))), "L[(Ind, Nat) -> M[Bool]]"),
])
def test_text(sort, text):
    assert sort.name == repr(sort) == str(sort) == text
    assert pickle.loads(pickle.dumps(sort)) == sort


def test_structural_equality_and_hash():
    same = [
        (L(Ind), ParameterizedSort("L", (PrimitiveSort("Ind"),))),
        (FunctionSort((Ind, Nat), Bool), FunctionSort((PrimitiveSort("Ind"), Nat), PrimitiveSort("Bool"))),
        (M(), M()),
    ]
    for a, b in same:
        assert a == b and not (a != b) and hash(a) == hash(b) and a is not b
    different = [Ind, Nat, L(Ind), L(Nat), M(Ind), L(Ind, Nat), L(Nat, Ind), FunctionSort((Ind,), Nat),
                 FunctionSort((Nat,), Ind), FunctionSort((), Ind), ParameterizedSort("Ind", ())]
    for i, a in enumerate(different):
        for j, b in enumerate(different):
            assert (a == b) == (i == j) and (a != b) == (i != j)
    assert len(set(different)) == len(different)
    assert Ind.__eq__(3) is NotImplemented and Ind != 3 and not sorts.is_compatible(Ind, "Ind")


@pytest.mark.parametrize("build, message", [
    (lambda: ParameterizedSort("L", (1,)), "each parameter must be a Sort, got int"),
    (lambda: FunctionSort((Ind, "x"), Nat), "each domain sort must be a Sort, got str"),
    (lambda: FunctionSort((Ind,), None), "codomain must be a Sort, got NoneType"),
])
def test_parameters_must_be_sorts(build, message):
    with pytest.raises(TypeError, match=message):
        build()


def test_shared_parameters_do_not_unfold():
    # Each level names the one below twice: 2^200 leaves, 201 objects.
    a = b = Ind
    for _ in range(200):
        a, b = ParameterizedSort("P", (a, a)), ParameterizedSort("P", (b, b))
    assert a == b and hash(a) == hash(b) and a != ParameterizedSort("P", (a, b))
    with pytest.raises(MemoryError, match=r"^the text of this sort \(too many characters\) does not fit in memory$"):
        repr(a)


def test_sort_of_term_raises_what_the_term_raises():
    out = run_child("""
        from morvane.core.sorts import sort_of_term, Nat
        from morvane.core.ast import Variable

        class Faulty:
            @property
            def sort(self):
                raise KeyError("no sort here")

        for value, error in ((1, AttributeError), (None, AttributeError), (Faulty(), KeyError)):
            try:
                sort_of_term(value)
            except error as e:
                print(type(e).__name__)
        print(sort_of_term(Variable(0, sort=Nat)))
    """)
    assert out.split() == ["AttributeError", "AttributeError", "KeyError", "Nat"]


def test_deep_sorts_never_crash():
    out = run_child("""
        import sys
        from morvane.core.ast import Variable
        from morvane.core.sorts import FunctionSort, Ind, Nat, ParameterizedSort

        def chain(n, make):
            s = Nat
            for _ in range(n):
                s = make(s)
            return s

        param = lambda s: ParameterizedSort("L", (s,))
        func = lambda s: FunctionSort((s,), Ind)
        n = 10**5
        for make, text in ((param, "L[" * n + "Nat" + "]" * n), (func, "(" * n + "Nat" + ") -> Ind" * n)):
            a, b = chain(n, make), chain(n, make)
            assert repr(a) == a.name == text
            assert a == b and not (a != b) and hash(a) == hash(b) and a != make(b)
            v, w = Variable(0, sort=a), Variable(0, sort=b)
            assert v == w and hash(v) == hash(w) and repr(v) == f"Variable(sort={text}, id=0, kind=<VariableKind.INDIVIDUAL: 'INDIVIDUAL'>)"
            assert v != Variable(0, sort=make(b))
            del a, b, v, w
        for make in (param, func):
            a, b = chain(10**6, make), chain(10**6, make)
            assert a == b and hash(a) == hash(b) and len(repr(a)) > 10**6
            del a, b  # freeing a long chain must not recurse once per link
        print("ok")
    """)
    assert out.strip() == "ok"
