"""Tableau value types: signs, signed formulas, nodes, proof trees, results.

Every test runs against the native module and the plain-Python rendering
(tests/support/tableau_reference.py)."""
import dataclasses
import enum

import pytest

from morvane.constructive import common
from morvane.core.ast import And, Implies, Not
from morvane.core.parser import to_string

import tableau_impls
from child import run_child_limited
from deep import SANITIZED
from propositional import atom


P, Q = atom("P"), atom("Q")
FALSUM, VERUM = common.FALSUM, common.VERUM


@pytest.fixture(params=tableau_impls.KINDS)
def tb(request):
    return tableau_impls.load(request.param)[1]


@pytest.fixture
def w0(tb):
    return tb.World(id=0, name="w0")


# ---------------------------------------------------------------------------
# Sign and SignedFormula


def test_sign(tb):
    S = tb.Sign
    assert [m.name for m in S] == ["TRUE", "FALSE"] and [m.value for m in S] == ["T", "F"]
    assert issubclass(S, str) and issubclass(S, enum.Enum)
    assert S.TRUE == "T" and S.FALSE == "F" and S("T") is S.TRUE
    assert str(S.TRUE) == "T" and str(S.FALSE) == "F"


def test_signed_formula_record(tb, w0):
    sf = tb.SignedFormula(tb.Sign.TRUE, P, w0)
    assert sf == tb.SignedFormula(sign=tb.Sign.TRUE, formula=P, world=w0)
    assert hash(sf) == hash(tb.SignedFormula(tb.Sign.TRUE, P, w0))
    for other in (tb.SignedFormula(tb.Sign.FALSE, P, w0), tb.SignedFormula(tb.Sign.TRUE, Q, w0),
                  tb.SignedFormula(tb.Sign.TRUE, P, tb.World(0, "x"))):
        assert sf != other
    assert [f.name for f in dataclasses.fields(tb.SignedFormula)] == ["sign", "formula", "world"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        sf.formula = Q
    assert sf.formula is P
    with pytest.raises(TypeError):
        tb.SignedFormula(tb.Sign.TRUE, P)
    assert repr(sf) == f"SignedFormula(sign={tb.Sign.TRUE!r}, formula={P!r}, world={w0!r})"


@pytest.mark.parametrize(
    "formula, notation, text",
    [
        (FALSUM, "latex", "\\bot"),
        (FALSUM, "infix", "_bot"),
        (FALSUM, "prefix", "_bot"),
        (FALSUM, "LaTeX", "_bot"),
        (VERUM, "latex", "\\top"),
        (VERUM, "whatever", "_top"),
        (P, "infix", "P"),
    ],
)
def test_signed_formula_text(tb, w0, formula, notation, text):
    assert tb.SignedFormula(tb.Sign.TRUE, formula, w0).to_string(notation) == f"T({text}, w0)"
    assert tb.SignedFormula(tb.Sign.FALSE, formula, w0).to_string(notation=notation) == f"F({text}, w0)"


def test_signed_formula_hands_notation_to_printer(tb, w0):
    f = Implies(Not(P), And(P, Q))
    for notation in ("infix", "prefix", "latex", "LaTeX", "odd"):
        sf = tb.SignedFormula(tb.Sign.FALSE, f, tb.World(3, "w3"))
        assert sf.to_string(notation) == f"F({to_string(f, notation=notation)}, w3)"
    assert str(tb.SignedFormula(tb.Sign.TRUE, f, w0)) == f"T({to_string(f)}, w0)"


class Text(str):
    pass


@pytest.mark.parametrize("notation, got", [(None, "NoneType"), (1, "int"), (Text("infix"), "Text")])
def test_notation_must_be_exactly_str(tb, w0, notation, got):
    with pytest.raises(TypeError) as e:
        tb.SignedFormula(tb.Sign.TRUE, P, w0).to_string(notation)
    assert str(e.value) == f"Argument 'notation' has incorrect type (expected str, got {got})"


# ---------------------------------------------------------------------------
# TableauNode


def test_node_defaults(tb):
    n = tb.TableauNode(7)
    assert (n.id, n.signed_formula, n.rule, n.world, n.children, n.is_closed, n.clash_details) == (
        7, None, "", None, [], False, None)
    assert n.to_dict() == {"id": 7, "signed_formula": None, "rule": "", "world": None, "is_closed": False,
                           "clash_details": None, "children": []}
    assert list(n.to_dict()) == ["id", "signed_formula", "rule", "world", "is_closed", "clash_details",
                                 "children"]
    assert n.to_string() == "+--  [OPEN]" and str(n) == "+--  [OPEN]"
    assert [f.name for f in dataclasses.fields(tb.TableauNode)] == [
        "id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"]
    with pytest.raises(TypeError):
        tb.TableauNode()


def test_node_children_are_owned(tb):
    a, b = tb.TableauNode(1), tb.TableauNode(2)
    assert a.is_leaf()
    a.children.append(b)
    assert not a.is_leaf() and b.children == [] and tb.TableauNode(3).children == []


def test_node_equality_and_no_hash(tb, w0):
    sf = tb.SignedFormula(tb.Sign.TRUE, P, w0)
    make = lambda: tb.TableauNode(1, sf, "T_And", w0, [tb.TableauNode(2)], True, "x")  # noqa: E731
    assert make() == make()
    other = make()
    other.children[0].rule = "r"
    assert make() != other
    with pytest.raises(TypeError):
        hash(make())
    n = tb.TableauNode(id=1, signed_formula=sf, rule="R", world=w0)
    assert repr(n) == (f"TableauNode(id=1, signed_formula={sf!r}, rule='R', world={w0!r}, children=[], "
                       "is_closed=False, clash_details=None)")


def test_node_lines(tb, w0):
    sf = tb.SignedFormula(tb.Sign.FALSE, P, w0)
    assert tb.TableauNode(1, sf).to_string() == "+--  : F(P, w0) [OPEN]"
    n = tb.TableauNode(1, sf, "Target", w0, is_closed=True, clash_details="")
    assert n.to_string() == "+-- Target : F(P, w0) [CLOSED]"
    n.clash_details = "Complementary clash on P at w0"
    assert n.to_string("ab", False) == "ab|-- Target : F(P, w0) [CLOSED] (Complementary clash on P at w0)"
    assert n.to_string(prefix="", is_last=0).startswith("|-- ")


def test_node_tree_layout(tb, w0):
    leaf = lambda i, r: tb.TableauNode(i, rule=r)  # noqa: E731
    first, second = leaf(2, "a"), leaf(3, "b")
    first.children = [leaf(4, "c")]
    second.children = [leaf(5, "d")]
    root = tb.TableauNode(1, rule="Target", children=[first, second], is_closed=True)
    assert root.to_string().split("\n") == [
        "+-- Target [CLOSED]",
        "    |-- a [OPEN]",
        "    |   +-- c [OPEN]",
        "    +-- b [OPEN]",
        "        +-- d [OPEN]",
    ]
    d = root.to_dict()
    assert [c["id"] for c in d["children"]] == [2, 3] and d["children"][0]["children"][0]["rule"] == "c"


class Prefix(str):
    pass


@pytest.mark.parametrize("prefix, got", [(None, "NoneType"), (Prefix(""), "Prefix")])
def test_prefix_must_be_exactly_str(tb, prefix, got):
    with pytest.raises(TypeError) as e:
        tb.TableauNode(1).to_string(prefix)
    assert str(e.value) == f"Argument 'prefix' has incorrect type (expected str, got {got})"


def test_node_dict_prints_infix(tb, w0):
    f = Implies(P, Q)
    sf = tb.SignedFormula(tb.Sign.TRUE, f, w0)
    d = tb.TableauNode(4, sf, "T_Imp_T (w0)", w0, is_closed=True, clash_details="c").to_dict()
    assert d == {"id": 4, "signed_formula": f"T({to_string(f)}, w0)", "rule": "T_Imp_T (w0)", "world": "w0",
                 "is_closed": True, "clash_details": "c", "children": []}


# ---------------------------------------------------------------------------
# TableauProofTree


def chain(tb, n):
    root = node = tb.TableauNode(1)
    for i in range(2, n + 1):
        child = tb.TableauNode(i)
        node.children.append(child)
        node = child
    return root


def test_tree_measures(tb):
    t = tb.TableauProofTree(tb.TableauNode(1))
    assert (t.get_depth(), t.get_size(), t.is_closed()) == (1, 1, False)
    t.root.is_closed = True
    assert t.is_closed() is True
    t = tb.TableauProofTree(root=chain(tb, 5))
    assert (t.get_depth(), t.get_size()) == (5, 5)
    root = tb.TableauNode(1, children=[tb.TableauNode(i) for i in range(2, 6)])
    t = tb.TableauProofTree(root)
    assert (t.get_depth(), t.get_size()) == (2, 5)
    t.root = chain(tb, 3)
    assert t.get_size() == 3


def test_tree_dict_and_text(tb, w0):
    root = tb.TableauNode(1, tb.SignedFormula(tb.Sign.FALSE, P, w0), "Target", w0, is_closed=True)
    t = tb.TableauProofTree(root)
    d = t.to_dict()
    assert list(d) == ["is_closed", "depth", "size", "tree"]
    assert d == {"is_closed": True, "depth": 1, "size": 1, "tree": root.to_dict()}
    assert t.to_string() == str(t) == root.to_string()
    assert t.to_string().startswith("+-- ")


def test_tree_compares_by_identity(tb):
    root = tb.TableauNode(1)
    assert tb.TableauProofTree(root) != tb.TableauProofTree(root)
    t = tb.TableauProofTree("anything")
    assert t.root == "anything"


def test_latex_single_closed_leaf(tb, w0):
    root = tb.TableauNode(1, tb.SignedFormula(tb.Sign.FALSE, VERUM, w0), "Target", w0, is_closed=True)
    assert tb.TableauProofTree(root).to_latex() == "\n".join([
        "\\begin{forest}",
        "  for tree={math content, parent anchor=south, child anchor=north}",
        "  [{F(\\top, w0) \\; \\mbox{[Target]} \\times}",
        "  ]",
        "\\end{forest}",
    ])


def test_latex_labels(tb, w0):
    sf = tb.SignedFormula(tb.Sign.TRUE, And(P, Q), w0)
    closed_inner = tb.TableauNode(2, sf, "T_And", w0, [tb.TableauNode(3, is_closed=True)], True)
    open_leaf = tb.TableauNode(4, sf, "", w0)
    bare = tb.TableauNode(5)
    root = tb.TableauNode(1, None, "Target", None, [closed_inner, open_leaf, bare])
    lines = tb.TableauProofTree(root).to_latex().split("\n")
    conj = to_string(And(P, Q), notation="latex")
    assert lines[2:] == [
        "  [{\\; \\mbox{[Target]}}",
        f"    [{{T({conj}, w0) \\; \\mbox{{[T\\_And]}}}}",
        "      [{\\;  \\times}",
        "      ]",
        "    ]",
        f"    [{{T({conj}, w0) \\;}}",
        "    ]",
        "    [{\\;}",
        "    ]",
        "  ]",
        "\\end{forest}",
    ]


@pytest.mark.parametrize("rule, label", [
    ("F_Imp (w0 <= w1)", "\\mbox{[F\\_Imp (w0 $\\le$ w1)]}"),
    ("T_Or_L", "\\mbox{[T\\_Or\\_L]}"),
    ("a<b>c|d", "\\mbox{[a\\textless{}b\\textgreater{}c\\textbar{}d]}"),
    ("50% & #1 {x} $y$ ~^\\", "\\mbox{[50\\% \\& \\#1 \\{x\\} \\$y\\$ \\textasciitilde{}\\textasciicircum{}\\textbackslash{}]}"),
])
def test_latex_rule_label_is_text(tb, rule, label):
    lines = tb.TableauProofTree(tb.TableauNode(1, rule=rule)).to_latex().split("\n")
    assert lines[2] == "  [{\\; " + label + "}"


def test_latex_line_count(tb):
    root = tb.TableauNode(1, children=[tb.TableauNode(2), tb.TableauNode(3)])
    lines = tb.TableauProofTree(root).to_latex().split("\n")
    assert len(lines) == 9
    assert [len(line) - len(line.lstrip()) for line in lines[2:8]] == [2, 4, 4, 4, 4, 2]


# ---------------------------------------------------------------------------
# TableauProofResult


def test_result_record(tb, w0):
    t = tb.TableauProofTree(tb.TableauNode(1))
    r = tb.TableauProofResult(True, t)
    assert (r.is_valid, r.tree, r.countermodel, r.target, r.premises) == (True, t, None, None, ())
    assert [f.name for f in dataclasses.fields(tb.TableauProofResult)] == [
        "is_valid", "tree", "countermodel", "target", "premises"]
    assert r == tb.TableauProofResult(is_valid=True, tree=t)
    assert r != tb.TableauProofResult(True, tb.TableauProofTree(tb.TableauNode(1)))
    with pytest.raises(TypeError):
        hash(r)
    r.is_valid = False
    assert r.is_valid is False
    assert repr(r).startswith("TableauProofResult(is_valid=False, tree=")


def header_lines(text):
    return text.split("\n")


def test_report_without_target_and_premises(tb):
    t = tb.TableauProofTree(tb.TableauNode(1, rule="Target"))
    r = tb.TableauProofResult(is_valid=True, tree=t)
    assert r.to_string().split("\n") == [
        "=== Intuitionistic Zelvik Tableau Proof (IPC) ===",
        "Status: VALID (Intuitionistically Proven)",
        "Tree Size: 1 nodes, Depth: 1",
        "",
        "--- Derivation Tree ---",
        "+-- Target [OPEN]",
    ]
    assert str(r) == r.to_string()
    assert r.to_dict() == {"is_valid": True, "target": None, "premises": [], "tree": t.to_dict(),
                           "countermodel": None}
    assert list(r.to_dict()) == ["is_valid", "target", "premises", "tree", "countermodel"]


def test_report_with_premises_no_target(tb):
    t = tb.TableauProofTree(tb.TableauNode(1))
    r = tb.TableauProofResult(False, t, premises=(P, Implies(P, Q)))
    lines = r.to_string().split("\n")
    assert lines[1] == f"Premises: P, {to_string(Implies(P, Q))}"
    assert not any(line.startswith("Target:") for line in lines)
    assert r.to_dict()["premises"] == ["P", to_string(Implies(P, Q))]


def test_status_lines(tb, w0):
    """VALID whenever is_valid; otherwise UNPROVABLE only with a countermodel
    in hand, and UNKNOWN when the search gave none."""
    zv = tb.ZelvikModel()
    zv.add_world(w0)
    t = tb.TableauProofTree(tb.TableauNode(1))
    valid_with_model = tb.TableauProofResult(True, t, zv, Not(P), ())
    lines = valid_with_model.to_string().split("\n")
    assert lines[1] == f"Target: {to_string(Not(P))}"
    assert lines[2] == "Status: VALID (Intuitionistically Proven)"
    assert lines[-8:] == ["", "--- Falsifying Zelvik Countermodel ---"] + zv.to_string().split("\n")
    refuted = tb.TableauProofResult(False, t, zv, P)
    assert refuted.to_string().split("\n")[2] == "Status: UNPROVABLE (Countermodel Found)"
    assert refuted.to_dict()["countermodel"] == zv.to_dict()
    unknown = tb.TableauProofResult(False, t, None, P)
    text = unknown.to_string()
    assert text.split("\n")[2] == "Status: UNKNOWN (Search Bound Reached)"
    assert "Countermodel ---" not in text


def test_report_prints_in_default_notation(tb, w0):
    f = Implies(P, Q)
    sf = tb.SignedFormula(tb.Sign.FALSE, f, w0)
    t = tb.TableauProofTree(tb.TableauNode(1, sf, "Target", w0))
    r = tb.TableauProofResult(False, t, None, f, (Not(P),))
    d = r.to_dict()
    assert d["target"] == to_string(f) and d["premises"] == [to_string(Not(P))]
    assert d["tree"]["tree"]["signed_formula"] == f"F({to_string(f)}, w0)"
    assert f"F({to_string(f, notation='latex')}, w0)" in t.to_latex()


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("render, what", [("to_string", "text"), ("to_latex", "LaTeX text")])
def test_text_of_a_shared_tableau_too_long_for_memory(render, what):
    """A tableau of 41 nodes whose two children are one object stands for
    2^40 lines: MemoryError names the text once it can no longer grow."""
    out = run_child_limited(f"""
        import morvane.constructive.tableau as tb
        n = tb.TableauNode(0)
        for i in range(40):
            n = tb.TableauNode(i + 1, None, "T_And", None, [n, n], True, None)
        limit_memory(256 << 20)
        try:
            tb.TableauProofTree(n).{render}()
        except MemoryError as e:
            print(e)
        for _ in range(30):
            n = n.children[0]
        print(len(tb.TableauProofTree(n).{render}()))
    """)
    from morvane.constructive import tableau

    n = tableau.TableauNode(0)
    for i in range(10):
        n = tableau.TableauNode(i + 31, None, "T_And", None, [n, n], True, None)
    small = getattr(tableau.TableauProofTree(n), render)()
    assert out.splitlines() == [f"the {what} of this tableau does not fit in memory", str(len(small))]
