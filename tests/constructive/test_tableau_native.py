"""The native tableau prover against the plain-Python rendering, against
the sequent prover and against its own countermodels; its protocol for
subclasses; interruption, depth and size limits; LaTeX that compiles."""
import gc
import os
import re
import shutil
import subprocess
import sys
import time

import pytest
from hypothesis import HealthCheck, assume, given, reject, settings, strategies as st

from morvane.constructive import tableau, zelvik
from morvane.constructive.common import FALSUM, VERUM
from morvane.constructive.tableau import TableauProver, prove_tableau
from morvane.constructive.tornel import prove_tornel
from morvane.core.ast import And, Iff, Implies, Not, Or

import propositional
import tableau_reference as reference
from child import run_child_limited
from deep import SANITIZED, STACK_SCALE
from memory_room import memory_room
from propositional import P, Q, R, atom, exponential_proofs

# The tableau grows as long as memory allows: a few small problems grow past
# any size within the default depth.  The property tests leave them out,
# with this much address space left to reach that verdict soon.
ROOM = 1 << 30

formulas = propositional.formulas(max_leaves=7)
premise_lists = st.lists(formulas, max_size=3)
small_bounds = st.tuples(st.integers(1, 40), st.integers(1, 6))
# The plain rendering takes a while per node: larger tableaux are compared elsewhere.
LARGE = 5000


def small_tableau(target, premises, bounds):
    """The native result, when its tableau is small enough to compare."""
    r = TableauProver(*bounds).prove(target, premises)
    assume(r.tree.get_size() <= LARGE)
    return r


def content(state):
    """A branch state as plain values (worlds as (id, name) pairs: the two
    implementations have World classes of their own); sets compared as sets."""
    def key(w):
        return (w.id, w.name)

    def rule(k):
        return (k[0], k[1], *map(key, k[2:]))

    return (
        [key(w) for w in state.worlds],
        {key(w): set(map(key, s)) for w, s in state.relations.items()},
        {key(w): set(s) for w, s in state.t_formulas.items()},
        {key(w): set(s) for w, s in state.f_formulas.items()},
        set(map(rule, state.applied_rules)),
    )


def outcome(result):
    model = result.countermodel
    return (result.is_valid, result.tree.to_dict(), None if model is None else model.to_dict(),
            None if model is None else [w.name for w in model.worlds])


def forces_premises_not_target(model, target, premises):
    w0 = model.worlds[0]
    return all(model.evaluate(p, w0) for p in premises) and not model.evaluate(target, w0)


# ---------------------------------------------------------------------------
# The same tableaux as the plain-Python rendering


@settings(max_examples=400, deadline=None)
@given(formulas, premise_lists, small_bounds)
def test_same_tableau_as_the_reference(target, premises, bounds):
    small_tableau(target, premises, bounds)
    ours, theirs = TableauProver(*bounds), reference.TableauProver(*bounds)
    a, b = ours.prove(target, premises), theirs.prove(target, premises)
    assert outcome(a) == outcome(b)
    assert a.to_string() == b.to_string()
    assert ours._node_counter == theirs._node_counter == a.tree.get_size()


@settings(max_examples=60, deadline=None)
@given(formulas, premise_lists)
def test_same_tableau_as_the_reference_with_default_bounds(target, premises):
    try:
        with memory_room(ROOM):
            a = prove_tableau(target, premises, max_worlds=8)
    except MemoryError:  # a tableau too large to hand back
        return
    assume(a.tree.get_size() <= 5000)  # the plain rendering takes a while per node
    b = reference.prove_tableau(target, premises, max_worlds=8)
    assert outcome(a) == outcome(b)


# ---------------------------------------------------------------------------
# Subclasses see every step


class Tracing:
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []

    def _expand_branch(self, state, node, depth):
        self.calls.append((node.id, node.rule, depth, len(state.worlds)))
        return super()._expand_branch(state, node, depth)


class NativeTracing(Tracing, TableauProver):
    pass


class ReferenceTracing(Tracing, reference.TableauProver):
    pass


@settings(max_examples=150, deadline=None)
@given(formulas, premise_lists, small_bounds)
def test_replaced_expansion_sees_every_step(target, premises, bounds):
    plain = small_tableau(target, premises, bounds)
    mine, theirs = NativeTracing(*bounds), ReferenceTracing(*bounds)
    a, b = mine.prove(target, premises), theirs.prove(target, premises)
    assert mine.calls == theirs.calls
    assert len(mine.calls) == a.tree.get_size()
    assert outcome(a) == outcome(b) == outcome(plain)


def test_each_step_checks_for_a_clash():
    class Counting(TableauProver):
        checks = 0

        def _check_clash(self, state):
            type(self).checks += 1
            return super()._check_clash(state)

    r = Counting().prove(Implies(Or(P, Q), Or(Q, P)))
    assert Counting.checks == r.tree.get_size() == 5
    assert outcome(r) == outcome(prove_tableau(Implies(Or(P, Q), Or(Q, P))))


def test_replaced_clash_test_decides():
    class NoClash(TableauProver):
        def _check_clash(self, state):
            return None

    r = NoClash(max_depth=10).prove(Implies(P, P))
    assert not r.is_valid and r.countermodel is None  # the branch is open, but its model forces the target


def test_replaced_node_numbering():
    class Tens(TableauProver):
        def _next_node_id(self):
            self._node_counter += 10
            return self._node_counter

    prover = Tens()
    r = prover.prove(Iff(P, P))
    ids = []
    stack = [r.tree.root]
    while stack:
        node = stack.pop()
        ids.append(node.id)
        stack.extend(reversed(node.children))
    assert ids == [10, 20, 30, 40, 50] and prover._node_counter == 50


def test_instance_attribute_replaces_a_step():
    prover = TableauProver()
    seen = []

    def check(state):
        seen.append(len(state.worlds))
        return TableauProver._check_clash(prover, state)

    prover._check_clash = check
    assert prover.prove(Implies(P, P)).is_valid
    assert seen == [1, 2]


@settings(max_examples=150, deadline=None)
@given(formulas, premise_lists, small_bounds)
def test_replaced_extraction_gets_the_open_branch(target, premises, bounds):
    small_tableau(target, premises, bounds)

    class Keeping:
        def _extract_countermodel(self, state):
            self.state = state
            return super()._extract_countermodel(state)

    class Mine(Keeping, TableauProver):
        pass

    class Theirs(Keeping, reference.TableauProver):
        pass

    mine, theirs = Mine(*bounds), Theirs(*bounds)
    a, b = mine.prove(target, premises), theirs.prove(target, premises)
    assert outcome(a) == outcome(b)
    if not a.is_valid:
        assert type(mine.state) is tableau._BranchState
        assert content(mine.state) == content(theirs.state)


def test_model_operations_are_used_when_replaced(monkeypatch):
    calls = []
    original = zelvik.ZelvikModel.add_valuation

    def add_valuation(self, world, formula):
        calls.append((world.name, formula))
        original(self, world, formula)

    monkeypatch.setattr(zelvik.ZelvikModel, "add_valuation", add_valuation)
    r = prove_tableau(Or(P, Not(P)), [Q])
    assert calls == [("w0", Q), ("w1", Q), ("w1", P)]
    assert r.countermodel.valuations == {zelvik.World(0, "w0"): {Q}, zelvik.World(1, "w1"): {P, Q}}


def test_bounds_that_are_no_integers_are_compared_as_they_are():
    prover, theirs = TableauProver(), reference.TableauProver()
    for p in (prover, theirs):
        p.max_depth = 2.5
        p.max_worlds = 1.5
    target = Implies(P, Implies(Q, P))
    assert outcome(prover.prove(target)) == outcome(theirs.prove(target))


def test_hand_built_state_with_plain_sets():
    w0, w1 = tableau.World(0, "w0"), tableau.World(1, "w1")
    state = tableau._BranchState(worlds=[w0, w1], relations={w0: {w0, w1}, w1: {w1}},
                                 t_formulas={w0: {Not(P)}, w1: {Not(P), P}}, f_formulas={w0: set(), w1: set()})
    node = tableau.TableauNode(1)
    closed, open_state = TableauProver()._expand_branch(state, node, 1)
    assert closed and open_state is None
    leaf = node
    while leaf.children:
        leaf, = leaf.children
        assert leaf.rule == "T_Not"
    assert leaf.clash_details == "Complementary clash on P at w1"


# ---------------------------------------------------------------------------
# Countermodels and the sequent prover


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formulas, premise_lists)
def test_a_saturated_branch_is_a_countermodel(target, premises):
    class Keeping(TableauProver):
        def _extract_countermodel(self, state):
            self.state = state
            return super()._extract_countermodel(state)

    prover = Keeping(max_depth=80, max_worlds=12)
    try:
        with memory_room(ROOM):
            r = prover.prove(target, premises)
    except MemoryError:  # a tableau too large to hand back
        return
    if r.is_valid:
        return
    leaf = r.tree.root
    depth = 1
    while leaf.children:
        leaf = next(c for c in leaf.children if not c.is_closed)
        depth += 1
    if depth < prover.max_depth and len(prover.state.worlds) < prover.max_worlds:
        assert r.countermodel is not None
    if r.countermodel is not None:
        assert forces_premises_not_target(r.countermodel, target, premises)


@settings(max_examples=300, deadline=None)
@given(formulas, premise_lists)
def test_agrees_with_the_sequent_prover(target, premises):
    try:
        with memory_room(ROOM):
            r = prove_tableau(target, premises)
    except MemoryError as e:
        # A few small problems (P <=> Q and (Q & ~P) => P, target ~P) grow
        # past the memory left within the default depth: no answer to compare.
        assert re.fullmatch(r"the tableau \(\d+ nodes\) does not fit in memory", str(e)), str(e)
        reject()
    proof = prove_tornel(target, premises)
    if r.is_valid and proof is None:
        assert any(propositional.verum_on_the_left(f) for f in [target, *premises])
    if r.countermodel is not None:
        assert proof is None
        assert forces_premises_not_target(r.countermodel, target, premises)


# ---------------------------------------------------------------------------
# Limits


LIMITED = """
import re
from morvane.constructive.tableau import prove_tableau
from morvane.core.ast import Implies
from propositional import P, exponential_proofs, pigeonhole
limit_memory({room})
for goal, premises, depth in [(*exponential_proofs(18), 100), (*pigeonhole(4), 10**6)]:
    try:
        r = prove_tableau(goal, premises, max_depth=depth)
        print("proved" if r.is_valid else "open", r.tree.get_size())
        del r
    except MemoryError as e:
        nodes = re.fullmatch(r"the tableau \\((\\d+) nodes\\) does not fit in memory", str(e))
        print("too large", nodes and int(nodes[1]))
# The process goes on.
print(prove_tableau(Implies(P, P)).is_valid)
"""


def available_memory():
    with open("/proc/meminfo") as fh:
        return next(int(line.split()[1]) << 10 for line in fh if line.startswith("MemAvailable:"))


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops the sanitizer")
@pytest.mark.parametrize("room, fits", [(1 << 28, False), (1 << 32, True)])
def test_a_tableau_grows_as_far_as_memory_allows(room, fits):
    """No count of nodes stops the expansion, only the memory left: with
    room, the 3 million nodes of a proof; without, MemoryError naming the
    tableau.  A search that never ends within its bounds always stops so."""
    if fits and available_memory() < room:
        pytest.skip("the machine has less memory free than the room this case gives")
    proof, endless, after = run_child_limited(LIMITED.format(room=room)).splitlines()
    how, nodes = proof.rsplit(" ", 1)
    if fits:
        assert how == "proved" and int(nodes) > 2_000_000
    else:
        # The objects of a node take some 240 bytes: the tableau stops at a
        # good share of what half the room would hold of them.
        assert how == "too large" and room // 4000 < int(nodes) < room // 480
    how, nodes = endless.rsplit(" ", 1)
    assert how == "too large" and int(nodes) > 0
    assert after == "True"


def test_the_objects_of_a_large_tableau():
    """Making the objects of a tableau and freeing them costs the same per
    node at 330,000 nodes as at 75,000, and the cyclic collector's pass over
    them a fraction of making them: they lie in memory in the order it
    reaches them."""
    def costs(n):
        goal, premises = exponential_proofs(n)
        gc.collect()
        start = time.process_time()
        r = prove_tableau(goal, premises)
        made = time.process_time() - start
        gc.collect()
        collected = time.process_time() - start - made
        size = r.tree.get_size()
        del r
        return (time.process_time() - start - collected) / size, collected / made

    costs(11)  # warm up
    (small, _), (large, collected) = costs(13), costs(15)
    assert large < 2.5 * small, (small, large)
    # On a debug build of the interpreter the collector runs its assertions
    # over every object it passes: its pass costs 0.6 to 1.1 times the making
    # there, wherever the objects lie.
    if not hasattr(sys, "gettotalrefcount"):
        assert collected < 0.7, collected


@pytest.mark.parametrize("depth", [20_000, 200_000])
def test_deep_formulas(depth, deep_recursion_limit):
    conjunction = P
    for i in range(depth):
        conjunction = And(conjunction, atom(f"a{i % 7}"))
    # The prover takes the conjunction apart step by step, as deep as its bound allows.
    r = prove_tableau(Q, [conjunction], max_depth=2 * depth)
    assert r.tree.get_depth() == r.tree.get_size() == depth + 1 and not r.is_valid
    assert r.countermodel.valuations[tableau.World(0, "w0")] >= {P, atom("a0")}
    # A deep target: the countermodel check goes through every level.
    implication = P
    for i in range(depth):
        implication = Implies(atom(f"a{i % 7}"), implication)
    r = prove_tableau(implication, [], max_depth=5)
    assert not r.is_valid and r.countermodel is None
    r = prove_tableau(Or(Q, Not(Q)), [implication])
    assert r.countermodel is not None
    try:
        assert zelvik.ZelvikModel().evaluate(implication, zelvik.World(0, "w0"))
    except RecursionError:
        pass


def test_renderings_of_deep_trees():
    # Deeper than the interpreter's recursion limit; the text grows with the
    # square of the depth (every line carries its indentation).
    conjunction = P
    for i in range(3000):
        conjunction = And(conjunction, Q)
    r = prove_tableau(R, [conjunction], max_depth=10**4)
    lines = r.to_string().split("\n")
    assert len(lines) == 7 + 3001 + 8 and lines[7 + 3000].startswith(" " * 4 * 3000 + "+-- T_And")
    latex = r.tree.to_latex().split("\n")
    assert len(latex) == 2 * 3001 + 3 and latex[3003] == " " * (2 + 2 * 3000) + "]"


def test_deep_formulas_through_the_steps(deep_recursion_limit):
    def chain(depth):
        node = P
        for i in range(depth):
            node = And(node, Q)
        return node
    # A replaced step runs node by node through the interpreter: too deep for the stack, it stops at the guard ...
    with pytest.raises(RecursionError):
        NativeTracing(max_depth=10**6).prove(R, [chain(50_000)])
    # ... and where the stack suffices it finds the countermodel the native expansion finds.
    prover = NativeTracing(max_depth=10**6)
    n = 1000 // STACK_SCALE
    traced, native = prover.prove(R, [chain(n)]), prove_tableau(R, [chain(n)], max_depth=10**6)
    assert not traced.is_valid and traced.countermodel is not None
    assert traced.to_dict() == native.to_dict() and len(prover.calls) == n + 1


# ---------------------------------------------------------------------------
# LaTeX

LATEX = shutil.which("pdflatex") or shutil.which("latex")
PDFTOTEXT = shutil.which("pdftotext")


def every_rule_label():
    """Trees that together use every rule, closed and open ones."""
    return [
        prove_tableau(Implies(And(Implies(P, FALSUM), P), Q)).tree,  # F_Imp, T_And, T_Not, closed
        prove_tableau(Or(P, Not(P))).tree,  # F_Or, F_Not, open
        prove_tableau(Iff(P, P)).tree,  # F_Iff
        prove_tableau(R, [Iff(P, Q), Or(P, Q)]).tree,  # T_Or, T_Iff, T_Imp, open
        prove_tableau(And(P, Q), [P, Q]).tree,  # F_And, closed
        prove_tableau(Implies(Or(P, Q), P)).tree,  # a closed and an open branch
        prove_tableau(VERUM).tree,
        prove_tableau(P, [FALSUM]).tree,
        tableau.TableauProofTree(tableau.TableauNode(1)),
        tableau.TableauProofTree(tableau.TableauNode(1, rule="x", children=[tableau.TableauNode(2, is_closed=True)])),
    ]


def test_rule_labels_are_all_there():
    labels = set()
    for tree in every_rule_label():
        stack = [tree.root]
        while stack:
            node = stack.pop()
            labels.add(node.rule.split(" ")[0])
            stack.extend(node.children)
    assert {"Target", "T_And", "F_Or", "T_Not", "F_Imp", "F_Not", "F_And_L", "F_And_R", "T_Or_L", "T_Or_R",
            "T_Imp_F", "T_Imp_T", "T_Iff", "F_Iff_L", "F_Iff_R"} <= labels


@pytest.mark.skipif(LATEX is None, reason="no LaTeX installed")
def test_latex_output_compiles(tmp_path):
    body = "\n\n".join(t.to_latex() for t in every_rule_label())
    doc = ("\\documentclass{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{amsmath}\n\\usepackage{amssymb}\n\\usepackage{forest}\n"
           "\\begin{document}\n" + body + "\n\\end{document}\n")
    (tmp_path / "tableaux.tex").write_text(doc, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # no sanitizer runtime in LaTeX
    run = subprocess.run([LATEX, "-interaction=nonstopmode", "-halt-on-error", "tableaux.tex"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300, env=env)
    assert run.returncode == 0, run.stdout[-3000:]
    if PDFTOTEXT is None or not (tmp_path / "tableaux.pdf").exists():
        pytest.skip("no pdftotext to read the typeset labels back")
    text = subprocess.run([PDFTOTEXT, "tableaux.pdf", "-"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60, env=env).stdout
    # The labels read as in the ASCII tree: underscores and the world order set as text, not as math.
    # (Not the "Iff" labels: pdftotext drops the "ff" ligature of the default fonts.)
    for label in ("[Target]", "[T_And]", "[F_Or]", "[T_Or_L]", "[F_And_L]", "[T_Imp_F (w0)]", "[F_Not (w0 \u2264 w1)]"):
        assert label in text, label
    assert re.search(r"\[F_Imp \(w0 \u2264 w1\)\]", text), text[:2000]
