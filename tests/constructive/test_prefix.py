"""Prefix symbols, words, substitutions, prefix unification and the
admissibility test, each case run on the native module and on the
plain-Python rendering."""
import dataclasses
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

from prefix_cases import IMPLEMENTATIONS, shown, subst, sym, word
import matrix_reference as reference


@pytest.fixture(params=list(IMPLEMENTATIONS))
def m(request):
    return IMPLEMENTATIONS[request.param]


def unifiers(m, a, b, start=None):
    return [shown(s) for s in m.unify_prefixes(word(m, a), word(m, b), start)]


class Tree:
    """Anything with a `tree_order` is a tree for the admissibility test."""

    def __init__(self, m, order):
        self.tree_order = {sym(m, k): {sym(m, c) for c in v} for k, v in order.items()}


# ---------------------------------------------------------------------------
# Module


def test_module_exports_and_imports_nothing_of_the_package():
    code = (
        "import sys; import morvane.constructive.prefix as p; "
        "print(p.__all__); print(sorted(m for m in sys.modules if m.startswith('morvane.') "
        "and m != 'morvane.constructive.prefix' and m != 'morvane.constructive'))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "['PrefixSymbol', 'PrefixConstant', 'PrefixVariable', 'Prefix', 'PrefixSubstitution', "
        "'unify_prefixes', 'is_admissible']",
        "[]",
    ]


# ---------------------------------------------------------------------------
# Symbols and words


def test_symbols(m):
    a_const, a_var = m.PrefixConstant("a"), m.PrefixVariable(name="a")
    assert a_const != a_var and hash(a_const) == hash(a_var)
    assert len({a_const, a_var}) == 2
    assert m.PrefixVariable("V1") == m.PrefixVariable("V1")
    assert hash(m.PrefixVariable("V1")) == hash(m.PrefixVariable("V1"))
    assert m.PrefixSymbol("a") not in (a_const, a_var)
    assert str(a_var) == "a" and issubclass(m.PrefixVariable, m.PrefixSymbol)
    with pytest.raises(dataclasses.FrozenInstanceError):
        a_const.name = "b"
    with pytest.raises((AttributeError, TypeError)):
        a_const.other = 1
    with pytest.raises(TypeError):
        str(m.PrefixConstant(5))


def test_words(m):
    c0, v1, c1 = m.PrefixConstant("c0"), m.PrefixVariable("V1"), m.PrefixConstant("c1")
    w = m.Prefix([c0, v1])
    assert w.symbols == (c0, v1) and type(w.symbols) is tuple
    assert w == m.Prefix((c0, v1)) and hash(w) == hash(m.Prefix((c0, v1)))
    assert m.Prefix(s for s in (c0, v1)) == w
    assert str(w) == w.to_string() == "c0.V1"
    assert w[0] == c0 and w[-1] == v1
    assert w[1:] == m.Prefix((v1,)) and w[5:] == m.Prefix() and type(w[1:]) is m.Prefix
    with pytest.raises(IndexError):
        w[5]
    with pytest.raises(TypeError):
        w["x"]
    assert w.append(c1) == m.Prefix((c0, v1, c1)) and w == m.Prefix((c0, v1))
    assert m.Prefix((c0, v1, v1)).variables() == {v1} and m.Prefix((c0, v1, v1)).constants() == {c0}
    empty = m.Prefix()
    assert len(empty) == 0 and str(empty) == "eps" and empty.variables() == set() == empty.constants()
    assert m.Prefix((c0,)) != (c0,)
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.symbols = ()
    with pytest.raises(TypeError):
        m.Prefix(5)
    with pytest.raises(TypeError):
        m.Prefix((m.PrefixConstant(3),)).to_string()


# ---------------------------------------------------------------------------
# Substitutions


def test_empty_substitution(m):
    s = m.PrefixSubstitution()
    assert s.get(m.PrefixVariable("V1")) is None and s.to_dict() == {}
    assert s.apply(word(m, "c0.V1")) == word(m, "c0.V1")
    assert m.PrefixSubstitution() == s and m.PrefixSubstitution().mapping is not s.mapping
    with pytest.raises(TypeError):
        hash(s)


def test_bind_get_apply_to_dict(m):
    v1 = m.PrefixVariable("V1")
    s = m.PrefixSubstitution().bind(v1, ())
    assert s.get(v1) == () and s.to_dict() == {"V1": ""}
    assert s.apply(word(m, "c0.V1.c1")) == word(m, "c0.c1")

    start = subst(m, [("V2", "c1.V1")])
    bound = start.bind(v1, word(m, "c2.c3").symbols)
    assert shown(bound) == [("V2", "c1.c2.c3"), ("V1", "c2.c3")]
    assert shown(start) == [("V2", "c1.V1")]

    again = subst(m, [("V1", "c1"), ("V2", "c2")]).bind(v1, word(m, "c3").symbols)
    assert shown(again) == [("V1", "c3"), ("V2", "c2")]

    one_level = subst(m, [("V2", "c1")]).bind(v1, word(m, "V2").symbols)
    assert shown(one_level) == [("V2", "c1"), ("V1", "V2")]
    assert one_level.apply(word(m, "c0.V1")) == word(m, "c0.V2")

    mapping = {v1: (m.PrefixConstant("c1"),)}
    kept = m.PrefixSubstitution(mapping)
    assert kept.mapping is mapping
    copy = kept.copy()
    assert copy == kept and copy is not kept and copy.mapping is not mapping
    assert copy.mapping[v1] is mapping[v1]

    a = subst(m, [("V1", "c1"), ("V2", "c2")])
    b = subst(m, [("V2", "c2"), ("V1", "c1")])
    assert a == b and list(a.to_dict()) == ["V1", "V2"] and list(b.to_dict()) == ["V2", "V1"]


@pytest.mark.parametrize("term", [[], None, type("T", (tuple,), {})(())])
def test_bind_refuses_anything_but_a_tuple(m, term):
    s = subst(m, [("V2", "c1")])
    with pytest.raises(TypeError, match=r"^Argument 'term' has incorrect type \(expected tuple, got "):
        s.bind(m.PrefixVariable("V1"), term)
    assert shown(s) == [("V2", "c1")]


def test_get_of_a_value_that_is_no_tuple(m):
    s = m.PrefixSubstitution({m.PrefixVariable("V1"): [m.PrefixConstant("c1")]})
    with pytest.raises(TypeError):
        s.get(m.PrefixVariable("V1"))


# ---------------------------------------------------------------------------
# Unification

UNIFY_CASES = [
    ("c0.V1", "c0.c1", [[("V1", "c1")]]),
    ("c0.c1", "c0.V1", [[("V1", "c1")]]),
    ("c0.V1", "c0.c1.c2", [[("V1", "c1.c2")]]),
    ("c0.V1", "c0", [[("V1", "")]]),
    ("c0", "c0.c1", []),
    ("c0.c1", "c0.c2", []),
    ("c0.c1.V1", "c0.c1", [[("V1", "")]]),
    ("c0.V1", "c0.V1", [[]]),
    ("c0.V1", "c0.V2", [[("V1", ""), ("V2", "")], [("V1", "V2")]]),
    ("c0.V1.V2", "c0.c1", [[("V1", ""), ("V2", "c1")], [("V1", "c1"), ("V2", "")]]),
    ("c0.V1.c2", "c0.V2.c2", [[("V1", ""), ("V2", "")], [("V1", "V2")]]),
    ("c0.V1.c1.c2", "c0.c1.V1.c2", [[("V1", "")], [("V1", "c1")]]),
    ("c0.V1.c1", "c0.V2.V1.c1", [[("V1", ""), ("V2", "")], [("V1", ""), ("V2", "")]]),
    ("c0.c1.V1", "c0.V1.V2",
     [[("V1", ""), ("V2", "c1")], [("V1", ""), ("V2", "c1.V1")], [("V1", "c1"), ("V2", "c1")]]),
    ("c0.V1.c1", "c0.c2.V1", []),
    ("", "", [[]]),
    ("V1.V2", "", [[("V1", ""), ("V2", "")]]),
    ("c0.V1.V2.c1", "c0.c2.c1",
     [[("V1", ""), ("V2", "c2")], [("V1", "c2"), ("V2", "")]]),
]


@pytest.mark.parametrize("a, b, expected", UNIFY_CASES)
def test_unify_prefixes(m, a, b, expected):
    assert unifiers(m, a, b) == expected


def test_unify_with_a_start_substitution(m):
    start = subst(m, [("V2", "c1.V1")])
    out = m.unify_prefixes(word(m, "c0.V1"), word(m, "c0.c1"), start)
    assert [shown(s) for s in out] == [[("V2", "c1.c1"), ("V1", "c1")]]
    assert shown(start) == [("V2", "c1.V1")]
    same = m.unify_prefixes(p1=word(m, "c0.V2"), p2=word(m, "c0.c1.V1"), subst=start)
    assert len(same) == 1 and same[0] == start and same[0] is not start
    assert type(m.unify_prefixes(word(m, "c0"), word(m, "c1"))) is list


def test_unify_bare_symbols_clash_like_constants(m):
    bare = m.Prefix((m.PrefixSymbol("x"),))
    assert m.unify_prefixes(bare, word(m, "c1")) == []
    assert [shown(s) for s in m.unify_prefixes(bare, word(m, "V1"))] == [[("V1", "x")]]


def test_unify_errors(m):
    with pytest.raises(AttributeError):
        m.unify_prefixes(5, word(m, "c0"))
    with pytest.raises(AttributeError):
        m.unify_prefixes(word(m, "c0"), word(m, "c0"), subst=5)
    with pytest.raises(TypeError):
        m.unify_prefixes(word(m, "c0"))


def test_unify_with_a_binding_that_holds_its_own_variable(m):
    """A caller-made binding of V1 to a word that begins with V1 would make
    the head V1 expand for ever."""
    looping = m.PrefixSubstitution().bind(m.PrefixVariable("V1"), (m.PrefixVariable("V1"),))
    with pytest.raises(RecursionError):
        m.unify_prefixes(word(m, "c0.V1"), word(m, "c0.c1"), looping)
    growing = m.PrefixSubstitution({m.PrefixVariable("V1"): word(m, "V1.c1").symbols})
    with pytest.raises(RecursionError):
        m.unify_prefixes(word(m, "c0.V1"), word(m, "c0.c1"), growing)


def test_unify_with_a_self_reference_that_ends(m):
    """A value that holds its own variable further in is consumed symbol by
    symbol: the enumeration ends."""
    start = m.PrefixSubstitution({m.PrefixVariable("V1"): word(m, "c1.V1").symbols})
    assert m.unify_prefixes(word(m, "c0.V1"), word(m, "c0.c1.c1.c2"), start) == []


def words(draw_names):
    return st.lists(st.sampled_from(draw_names), max_size=5).map(".".join)


@settings(max_examples=300, deadline=None)
@given(words(["c0", "c1", "c2", "V1", "V2", "V3"]), words(["c0", "c1", "c2", "V1", "V2", "V3"]),
       st.lists(st.tuples(st.sampled_from(["V1", "V2", "V3", "V4"]), words(["c1", "c2", "V2", "V4"])),
                max_size=2, unique_by=lambda t: t[0]))
def test_unify_agrees_with_the_plain_rendering(a, b, start):
    """Same elements in the same order, duplicates included.  Start bindings
    that refer to each other can make the plain rendering recurse without
    end; the native enumeration then stops with RecursionError as well."""
    try:
        expected = unifiers(reference, a, b, subst(reference, start))
    except RecursionError:
        expected = "recursion"
    for name, mod in IMPLEMENTATIONS.items():
        try:
            got = unifiers(mod, a, b, subst(mod, start))
        except RecursionError:
            got = "recursion"
        assert got == expected, (name, a, b, start)


# ---------------------------------------------------------------------------
# Admissibility

ADMISSIBLE_CASES = [
    ({"c0": ["V1"], "V1": ["c1"]}, [("V1", "c1")], False),
    ({"c0": ["V1", "c1"]}, [("V1", "c1")], True),
    ({"c0": ["c1"], "c1": ["V1"]}, [("V1", "")], True),
    ({"c0": ["V1"]}, [("V1", "V1")], True),
    ({}, [("V1", "V2"), ("V2", "V1")], False),
    ({"c0": ["V1"]}, [("V1", "c5")], True),
    ({"c0": ["V1"], "V1": ["c0"]}, [], False),
    ({"c0": ["V1", "V2"], "V1": ["c1"], "V2": ["c2"]}, [("V1", "c2"), ("V2", "c1")], False),
    ({"c0": ["V1", "V2"], "V1": ["c1"], "V2": ["c2"]}, [("V1", "c2")], True),
]


@pytest.mark.parametrize("order, bindings, expected", ADMISSIBLE_CASES)
def test_is_admissible(m, order, bindings, expected):
    result = m.is_admissible(Tree(m, order), subst(m, bindings))
    assert result is expected
    # The empty substitution is admissible exactly for the tree orders without a cycle.
    assert m.is_admissible(tree=Tree(m, order), subst=m.PrefixSubstitution()) is (not _cyclic(order))


def _cyclic(order):
    seen, done = set(), set()

    def visit(n):
        if n in done:
            return False
        if n in seen:
            return True
        seen.add(n)
        if any(visit(c) for c in order.get(n, ())):
            return True
        done.add(n)
        return False

    return any(visit(n) for n in order)


def test_is_admissible_errors(m):
    with pytest.raises(AttributeError):
        m.is_admissible(object(), m.PrefixSubstitution())
    with pytest.raises(AttributeError):
        m.is_admissible(Tree(m, {}), object())
