"""The sequent prover: sequents, proof nodes, the search and proof trees."""
import dataclasses
import os
import re
import shutil
import subprocess
import sys

import pytest
from hypothesis import given, reject, settings, strategies as st

from morvane.constructive import common
from morvane.constructive import tornel
from morvane.constructive.tornel import (
    FALSUM,
    VERUM,
    Sequent,
    TornelProofNode,
    TornelProofTree,
    TornelProver,
    prove_tornel,
)
from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from morvane.core.parser import to_string

import propositional
import tornel_reference as reference
from child import run_child_limited
from deep import SANITIZED


def atom(name):
    return PredicateApp(pred=name, arity=0, args=())


P, Q, R = atom("P"), atom("Q"), atom("R")


def rules(node):
    """The tree of rule labels below a node, as nested tuples."""
    return (node.rule, *(rules(p) for p in node.premises))


# ---------------------------------------------------------------------------
# Module


def test_export_list():
    assert tornel.__all__ == [
        "FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula",
        "_formula_weight", "Sequent", "TornelProofNode", "TornelProofTree", "TornelProver",
        "prove_tornel",
    ]
    for name in tornel.__all__[:7]:
        assert getattr(tornel, name) is getattr(common, name)


# ---------------------------------------------------------------------------
# Sequent


def test_sequent_record_semantics():
    s = Sequent([P, Q], R)
    assert type(s.antecedents) is tuple
    assert s == Sequent((P, Q), R) and hash(s) == hash(Sequent((P, Q), R))
    assert s != Sequent((Q, P), R)
    assert Sequent(antecedents=(x for x in [P]), succedent=P) == Sequent((P,), P)
    assert Sequent() == Sequent((), FALSUM)
    assert dataclasses.is_dataclass(Sequent)
    assert repr(Sequent((P,), Q)) == f"Sequent(antecedents=({P!r},), succedent={Q!r})"
    with pytest.raises(dataclasses.FrozenInstanceError):
        s.succedent = P
    assert s.succedent is R
    with pytest.raises(TypeError):
        Sequent(5, P)


def test_sequent_keeps_tuple_subclasses():
    class T(tuple):
        pass

    ants = T((P,))
    assert Sequent(ants, P).antecedents is ants


@pytest.mark.parametrize(
    "seq, notation, text",
    [
        (Sequent((P, Q), R), "infix", "P, Q ==> R"),
        (Sequent((P, P), P), "infix", "P, P ==> P"),
        (Sequent((FALSUM,), VERUM), "infix", "_bot ==> _top"),
        (Sequent((FALSUM,), VERUM), "latex", "\\bot \\vdash \\top"),
        (Sequent((FALSUM,), VERUM), "prefix", "_bot ==> _top"),
        (Sequent((FALSUM,), VERUM), "LaTeX", "_bot ==> _top"),
        (Sequent(), "infix", " ==> _bot"),
        (Sequent(), "latex", " \\vdash \\bot"),
    ],
)
def test_sequent_text(seq, notation, text):
    assert seq.to_string(notation) == text
    assert seq.to_string(notation=notation) == text


def test_sequent_text_hands_notation_to_printer():
    f = Implies(left=P, right=Q)
    for notation in ("infix", "prefix", "latex"):
        turnstile = " \\vdash " if notation == "latex" else " ==> "
        assert Sequent((f,), f).to_string(notation) == to_string(f, notation=notation) + turnstile + to_string(
            f, notation=notation
        )
    assert str(Sequent((f,), P)) == Sequent((f,), P).to_string()


class Text(str):
    pass


@pytest.mark.parametrize("notation, got", [(None, "NoneType"), (3, "int"), (Text("infix"), "Text")])
def test_sequent_notation_must_be_exactly_str(notation, got):
    with pytest.raises(TypeError) as e:
        Sequent((P,), P).to_string(notation)
    assert str(e.value) == f"Argument 'notation' has incorrect type (expected str, got {got})"


# ---------------------------------------------------------------------------
# TornelProofNode


def test_node_record_semantics_and_dict():
    leaf = TornelProofNode(Sequent((P,), P), "Ax")
    assert leaf.premises == ()
    assert leaf == TornelProofNode(sequent=Sequent([P], P), rule="Ax", premises=())
    assert hash(leaf) == hash(TornelProofNode(Sequent((P,), P), "Ax"))
    d = leaf.to_dict()
    assert list(d) == ["sequent", "rule", "premises"]
    assert d == {"sequent": "P ==> P", "rule": "Ax", "premises": []}
    with pytest.raises(dataclasses.FrozenInstanceError):
        leaf.rule = "L_Bot"
    listed = TornelProofNode(Sequent((), Implies(left=P, right=P)), "R_Imp", [leaf])
    with pytest.raises(TypeError):
        hash(listed)
    assert listed.to_dict()["premises"] == [d]


# ---------------------------------------------------------------------------
# Search


def test_identity():
    tree = prove_tornel(Implies(left=P, right=P))
    assert isinstance(tree, TornelProofTree)
    root = tree.root
    assert root.rule == "R_Imp" and root.sequent == Sequent((), Implies(left=P, right=P))
    assert root.premises == (TornelProofNode(Sequent((P,), P), "Ax"),)


def test_root_sequent_holds_normalised_premises_and_target():
    tree = prove_tornel(Not(P), premises=[Not(P)])
    s = tree.root.sequent
    assert s == Sequent((Implies(left=P, right=FALSUM),), Implies(left=P, right=FALSUM))
    assert tree.root.rule == "Ax"


DOUBLE_NEGATED_LEM = Not(Not(Or(P, Not(P))))


@pytest.mark.parametrize(
    "target, premises, shape",
    [
        (
            DOUBLE_NEGATED_LEM,
            None,
            ("R_Imp", ("L_Imp_Or", ("L_Imp_Imp", ("L_Imp_Atom", ("L_Bot",)), ("L_Bot",)))),
        ),
        (Q, [P, Implies(P, Q)], ("L_Imp_Atom", ("Ax",))),
        (Implies(And(P, Q), And(Q, P)), None, ("R_Imp", ("R_And", ("L_And", ("Ax",)), ("L_And", ("Ax",))))),
        (Implies(Or(P, Q), Or(Q, P)), None, ("R_Imp", ("L_Or", ("R_Or2", ("Ax",)), ("R_Or1", ("Ax",))))),
        (VERUM, None, ("R_Top",)),
        (FALSUM, [FALSUM], ("L_Bot",)),
        (VERUM, [FALSUM], ("R_Top",)),
        (Iff(P, P), None, ("R_And", ("R_Imp", ("Ax",)), ("R_Imp", ("Ax",)))),
        (P, [P], ("Ax",)),
    ],
)
def test_proof_shapes(target, premises, shape):
    tree = prove_tornel(target, premises)
    assert rules(tree.root) == shape
    assert tree.is_valid()


@pytest.mark.parametrize(
    "target, premises",
    [
        (Or(P, Not(P)), None),
        (P, [Implies(VERUM, P)]),  # verum on the left of an implication is not decomposed
        (Implies(Implies(Implies(P, Q), P), P), None),
        (Implies(Not(Not(P)), P), None),
        (P, []),
        (P, None),
    ],
)
def test_unprovable(target, premises):
    assert prove_tornel(target, premises) is None
    assert TornelProver().is_provable(target, premises) is False


def test_sequents_along_a_proof():
    # ((P | Q) => R) ==> P => R: the disjunction becomes two implications at the end.
    tree = prove_tornel(Implies(P, R), [Implies(Or(P, Q), R)])
    node = tree.root
    assert node.rule == "R_Imp"
    node = node.premises[0]
    assert node.sequent == Sequent((Implies(Or(P, Q), R), P), R)
    assert node.rule == "L_Imp_Or"
    node = node.premises[0]
    assert node.sequent == Sequent((P, Implies(P, R), Implies(Q, R)), R)
    assert node.rule == "L_Imp_Atom"
    assert node.premises[0].sequent == Sequent((P, Implies(Q, R), R), R)


@pytest.mark.parametrize("premises", [(P,), TornelProver, "P"])
@pytest.mark.parametrize("call", ["prove_tornel", "prove", "is_provable"])
def test_premises_must_be_exactly_a_list(call, premises):
    class L(list):
        pass

    f = prove_tornel if call == "prove_tornel" else getattr(TornelProver(), call)
    for bad in (premises, L([P])):
        with pytest.raises(TypeError) as e:
            f(P, bad)
        assert str(e.value) == (
            f"Argument 'premises' has incorrect type (expected list, got {type(bad).__name__})"
        )
    assert f(P, premises=[P]) not in (None, False)


def test_is_provable_is_exactly_a_bool():
    prover = TornelProver()
    assert prover.is_provable(P, [P]) is True
    assert prover.is_provable(P) is False
    assert prover.is_provable(target=P, premises=[P]) is True


def test_premise_list_is_not_changed():
    premises = [Not(P), Iff(P, Q)]
    copy = list(premises)
    prove_tornel(Q, premises)
    assert premises == copy and all(a is b for a, b in zip(premises, copy))


def test_non_formula_targets_are_atoms():
    tree = prove_tornel("x", ["x"])
    assert rules(tree.root) == ("Ax",)
    assert prove_tornel(["unhashable"], [["unhashable"]]).root.rule == "Ax"


def test_search_of_a_caller_built_sequent():
    # Negations and equivalences in a caller's sequent are taken apart by no rule.
    seq = Sequent((Not(P), Implies(Not(P), Q)), Q)
    assert TornelProver()._search(seq) is None
    seq = Sequent((Not(P), Iff(P, Q)), Iff(P, Q))
    node = TornelProver()._search(seq)
    assert node.rule == "Ax" and node.sequent is seq


def test_subclasses_of_connectives_count_but_stay_unequal():
    class MyAnd(And):
        pass

    # Decomposed like a conjunction...
    assert rules(TornelProver()._search(Sequent((MyAnd(P, Q),), Q))) == ("L_And", ("Ax",))
    # ...but never equal to a plain one.
    assert TornelProver()._search(Sequent((MyAnd(Or(P, Q), R),), And(Or(P, Q), R))).rule == "R_And"
    node = TornelProver()._search(Sequent((MyAnd(P, Q),), MyAnd(P, Q)))
    assert node.rule == "Ax"


class Traced:
    """Sees every sequent of the search, in order."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def _search(self, seq):
        self.seen.append(seq)
        return super()._search(seq)


class Tracing(Traced, TornelProver):
    pass


class TracingReference(Traced, reference.ReferenceProver):
    pass


SAMPLES = [
    (DOUBLE_NEGATED_LEM, None),
    (Or(P, Not(P)), None),
    (Implies(Implies(Implies(P, Q), P), P), None),
    (R, [Or(P, Q), Implies(P, R), Implies(Implies(Q, R), R)]),
    (Or(Q, P), [Implies(Implies(P, Q), R), Implies(R, P)]),
]


@pytest.mark.parametrize("target, premises", SAMPLES)
def test_overriding_search_sees_every_sequent(target, premises):
    mine, theirs = Tracing(), TracingReference()
    a, b = mine.prove(target, premises), theirs.prove(target, premises)
    assert (a is None) == (b is None)
    assert a is None or a.root == b.root
    assert mine.seen == theirs.seen


def test_override_decides_premises():
    class Refusing(TornelProver):
        def _search(self, seq):
            return None if seq.succedent == P else super()._search(seq)

    assert TornelProver().prove(Or(P, Q), [P, Q]).root.rule == "R_Or1"
    assert Refusing().prove(Or(P, Q), [P, Q]).root.rule == "R_Or2"

    class NoAxiom(TornelProver):
        def _search(self, seq):
            node = super()._search(seq)
            return None if node is not None and node.rule == "Ax" else node

    assert NoAxiom().prove(Implies(P, P)) is None


def test_instance_attribute_shadows_search():
    prover = Tracing()
    seen = []
    prover._search = lambda seq: seen.append(seq) or TornelProver._search(prover, seq)
    prover.prove(Implies(P, P))
    assert seen == [Sequent((), Implies(P, P)), Sequent((P,), P)]


def test_search_method_binds_like_a_function():
    class Borrowing(TornelProver):
        _search = TornelProver._search

    goal = Implies(P, P)
    assert Borrowing().prove(goal).root == TornelProver().prove(goal).root
    # Read from the class it is the method itself, called with an explicit self.
    assert TornelProver._search(TornelProver(), Sequent((P,), P)).rule == "Ax"


DEEP_OVERRIDE = """
import sys
from morvane.core.ast import And, PredicateApp
from morvane.constructive.tornel import TornelProver
sys.setrecursionlimit(10**6)
a = PredicateApp("a", 0, ())
goal = a
for _ in range({depth}):
    goal = And(goal, a)

class Stepping(TornelProver):
    def _search(self, seq):
        return super()._search(seq)

try:
    tree = Stepping().prove(goal, [a])
    print("proved", tree is not None)
except RecursionError:
    print("RecursionError")
"""


@pytest.mark.parametrize("depth", [300, 10_000])
def test_overriding_search_on_deep_goals_never_crashes(depth):
    # The native step and the override call each other once per level.
    run = subprocess.run([sys.executable, "-c", DEEP_OVERRIDE.format(depth=depth)], capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() in ({"proved True"} if depth == 300 else {"proved True", "RecursionError"})


# Small formulas over three atoms, falsum and verum: with verum the native
# prover keeps the search's own decisions.
formulas = propositional.formulas(7, leaves=(P, Q, R, FALSUM, VERUM))
# Plain formulas (no verum): the native prover decides them by SAT solving,
# and its answers must be the search's own.  (Larger formulas are compared
# by bench/random_proofs.py: the reference's plain backtracking can take
# minutes on a few of them.)
plain_formulas = propositional.formulas(7, leaves=(P, Q, R, atom("S"), FALSUM))


def reference_or_reject(target, premises):
    """The plain-Python search's proof; examples on which its backtracking
    runs too long are left out (the native search is checked on them by the
    benchmarks)."""
    try:
        return reference.prove_bounded(target, premises)
    except reference.SearchTooLong:
        reject()


@pytest.mark.parametrize("kind", [formulas, plain_formulas], ids=["with verum", "plain"])
def test_native_search_finds_the_reference_proof(kind):
    @settings(max_examples=300, deadline=None)
    @given(kind, st.lists(kind, max_size=3))
    def check(target, premises):
        theirs = reference_or_reject(target, premises)
        ours = prove_tornel(target, premises)
        assert (ours is None) == (theirs is None)
        if ours is not None:
            assert ours.root == theirs.root
            assert ours.to_ascii() == theirs.to_ascii()

    check()


@settings(max_examples=60, deadline=None)
@given(formulas, st.lists(formulas, max_size=2))
def test_step_by_step_search_finds_the_reference_proof(target, premises):
    theirs = reference_or_reject(target, premises)
    ours = Tracing().prove(target, premises)
    assert (ours is None) == (theirs is None)
    assert ours is None or ours.root == theirs.root


# ---------------------------------------------------------------------------
# Proof trees


def leaf(rule="Ax", seq=Sequent((P,), P)):
    return TornelProofNode(seq, rule)


def test_single_leaf_tree():
    tree = TornelProofTree(leaf())
    assert (tree.depth, tree.size, tree.is_valid()) == (1, 1, True)
    assert tree.to_ascii() == "[Ax] P ==> P"
    assert str(tree) == tree.to_ascii()
    assert tree.to_latex() == "\n".join(
        ["\\begin{prooftree}", "  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{$P \\vdash P$}",
         "\\end{prooftree}"]
    )
    d = tree.to_dict()
    assert list(d) == ["root", "depth", "size", "is_valid"]
    assert d == {"root": {"sequent": "P ==> P", "rule": "Ax", "premises": []}, "depth": 1, "size": 1,
                 "is_valid": True}


def test_validity_looks_at_leaves_only():
    assert TornelTreeOf(leaf("R_Imp")).is_valid() is False
    assert TornelTreeOf(TornelProofNode(Sequent((), P), "Whatever", (leaf(), leaf("L_Bot")))).is_valid() is True
    assert TornelTreeOf(TornelProofNode(Sequent((), P), "R_And", (leaf(), leaf("Nope")))).is_valid() is False


def TornelTreeOf(node):
    return TornelProofTree(root=node)


def test_ascii_layout():
    ax = TornelProofNode(Sequent((P, Q), P), "Ax")
    l_and = TornelProofNode(Sequent((And(P, Q),), P), "L_And", (ax,))
    root = TornelProofNode(Sequent((And(P, Q),), And(P, P)), "R_And", (l_and, l_and))
    conj = to_string(And(P, Q))
    assert TornelProofTree(root).to_ascii().split("\n") == [
        f"[R_And] {conj} ==> {to_string(And(P, P))}",
        f"|-- [L_And] {conj} ==> P",
        "|   `-- [Ax] P, Q ==> P",
        f"`-- [L_And] {conj} ==> P",
        "    `-- [Ax] P, Q ==> P",
    ]


def test_prover_tree_measures_and_layout():
    tree = prove_tornel(Implies(P, P))
    assert (tree.depth, tree.size, tree.is_valid()) == (2, 2, True)
    lines = tree.to_ascii().split("\n")
    assert len(lines) == 2 and lines[1].startswith("`-- [Ax] ")
    latex = tree.to_latex().split("\n")
    assert latex[:4] == ["\\begin{prooftree}", "  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{$P \\vdash P$}"]
    assert latex[4:6] == ["  \\RightLabel{R\\_Imp}",
                          f"  \\UnaryInfC{{$ \\vdash {to_string(Implies(P, P), notation='latex')}$}}"]
    assert latex[6:] == ["\\end{prooftree}"]


@pytest.mark.parametrize("count, command", [(1, "UnaryInfC"), (2, "BinaryInfC"), (3, "TrinaryInfC"),
                                            (4, "QuaternaryInfC"), (5, "QuaternaryInfC")])
def test_latex_inference_by_premise_count(count, command):
    root = TornelProofNode(Sequent((P,), P), "R_Odd", tuple(leaf() for _ in range(count)))
    lines = TornelProofTree(root).to_latex().split("\n")
    assert lines[-2] == f"  \\{command}{{$P \\vdash P$}}"
    assert lines[-3] == "  \\RightLabel{R\\_Odd}"
    assert len(lines) == 2 + 3 * count + 2


def test_latex_escapes_labels():
    tree = TornelProofTree(leaf("a_b%c&d#e$f{g}h~i^j\\k"))
    assert tree.to_latex().split("\n")[2] == (
        "  \\RightLabel{a\\_b\\%c\\&d\\#e\\$f\\{g\\}h\\textasciitilde{}i\\textasciicircum{}j\\textbackslash{}k}"
    )


def test_root_can_be_replaced():
    tree = TornelProofTree(leaf())
    tree.root = prove_tornel(Implies(P, P)).root
    assert (tree.depth, tree.size) == (2, 2)
    assert tree.to_dict()["root"]["rule"] == "R_Imp"


def test_tree_compares_by_identity_and_checks_nothing():
    a, b = TornelProofTree(leaf()), TornelProofTree(leaf())
    assert a != b and a == a
    broken = TornelProofTree(root="not a node")
    with pytest.raises(AttributeError):
        broken.depth
    with pytest.raises(AttributeError):
        broken.to_ascii()


def test_shared_subproofs_render_as_a_tree():
    # Equal subproofs may be one object; every rendering unfolds them.
    tree = prove_tornel(And(Implies(P, P), Implies(P, P)))
    assert tree.size == 5 and tree.depth == 3
    assert len(tree.to_ascii().split("\n")) == 5
    assert tree.root == reference.prove_reference(And(Implies(P, P), Implies(P, P))).root


LATEX = shutil.which("pdflatex") or shutil.which("latex")


@pytest.mark.skipif(LATEX is None, reason="no LaTeX installed")
def test_latex_output_compiles(tmp_path):
    proofs = [
        prove_tornel(DOUBLE_NEGATED_LEM),
        prove_tornel(Implies(Or(P, Q), Or(Q, P))),
        prove_tornel(Iff(And(P, Q), And(Q, P))),
        prove_tornel(FALSUM, [FALSUM]),
        prove_tornel(VERUM),
        TornelProofTree(TornelProofNode(Sequent((P,), P), "R_%$&#_{}~^\\", tuple(leaf() for _ in range(4)))),
    ]
    body = "\n\n".join(t.to_latex() for t in proofs)
    doc = "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{bussproofs}\n" \
          "\\begin{document}\n" + body + "\n\\end{document}\n"
    (tmp_path / "proofs.tex").write_text(doc, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # no sanitizer runtime in LaTeX
    run = subprocess.run([LATEX, "-interaction=nonstopmode", "-halt-on-error", "proofs.tex"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stdout[-3000:]


# ---------------------------------------------------------------- too long for memory

def shared_proof(levels):
    """A proof of `levels` conjunction steps whose two premises are one
    object: 2^levels axioms, levels + 1 node objects."""
    n = TornelProofNode(Sequent((P,), P), "Ax")
    for _ in range(levels):
        n = TornelProofNode(Sequent((P, P), And(P, P)), "R_And", (n, n))
    return n


def shared_proof_ascii_length(levels):
    # Each line is "[rule] sequent" after its prefix (four characters a
    # level) and branch mark; the root's has neither.
    leaf = 8 + len("Ax") + len(str(Sequent((P,), P)))
    inner = 8 + len("R_And") + len(str(Sequent((P, P), And(P, P))))
    chars, lines = leaf, 1
    for _ in range(levels - 1):
        chars, lines = inner + 2 * (chars + 4 * lines), 1 + 2 * lines
    return inner - 5 + 2 * chars


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("render", ["to_ascii", "__str__", "to_latex"])
def test_text_of_a_shared_proof_too_long_for_memory(render):
    """The renderings of a proof with 2^40 axioms in 41 objects: MemoryError
    names the text and its length before memory runs out."""
    for levels in (1, 2, 5):
        assert len(TornelProofTree(shared_proof(levels)).to_ascii()) == shared_proof_ascii_length(levels)
    out = run_child_limited(f"""
        from morvane.core.ast import And, PredicateApp
        from morvane.constructive.tornel import Sequent, TornelProofNode, TornelProofTree
        P = PredicateApp("P", 0, ())
        n = TornelProofNode(Sequent((P,), P), "Ax")
        for _ in range(40):
            n = TornelProofNode(Sequent((P, P), And(P, P)), "R_And", (n, n))
        limit_memory(256 << 20)
        try:
            TornelProofTree(n).{render}()
        except MemoryError as e:
            print(e)
        for _ in range(30):
            n = n.premises[1]
        print(len(TornelProofTree(n).{render}()))
    """)
    message, length = out.splitlines()
    small = getattr(TornelProofTree(shared_proof(10)), render)()
    assert length == str(len(small))
    if render == "to_latex":
        assert re.fullmatch(r"the LaTeX text of this proof \(\d+ characters\) does not fit in memory", message)
    else:
        assert message == (f"the ASCII text of this proof ({shared_proof_ascii_length(40)} characters) "
                           "does not fit in memory")
