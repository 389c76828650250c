"""The tableau prover: bounds, proofs, the expansion rules in their order,
clashes and countermodels.

Every test runs against the native module and the plain-Python rendering
(tests/support/tableau_reference.py)."""
import pytest

from morvane.constructive import common
from morvane.core.ast import And, Iff, Implies, Not, Or
from morvane.core.parser import to_string

import tableau_impls
from propositional import atom


P, Q, R = atom("P"), atom("Q"), atom("R")
FALSUM, VERUM = common.FALSUM, common.VERUM


@pytest.fixture(params=tableau_impls.KINDS)
def tb(request):
    return tableau_impls.load(request.param)[1]


def shape(node):
    """The tree below a node as nested (id, rule, world name) tuples."""
    return (node.id, node.rule, node.world.name if node.world else None, *(shape(c) for c in node.children))


def rules(node):
    return (node.rule, *(rules(c) for c in node.children))


def preorder(node):
    out = [node]
    for c in node.children:
        out.extend(preorder(c))
    return out


def forced_correctly(result):
    """The countermodel forces every premise and not the target at w0."""
    m = result.countermodel
    w0 = m.worlds[0]
    return all(m.evaluate(p, w0) for p in result.premises) and not m.evaluate(result.target, w0)


# ---------------------------------------------------------------------------
# Module and prover object


def test_export_list(tb):
    zv = tableau_impls.load("native" if tb.__name__.startswith("morvane") else "reference")[0]
    assert tb.__all__ == ["FALSUM", "VERUM", "Sign", "World", "SignedFormula", "ZelvikModel", "TableauNode",
                          "TableauProofTree", "TableauProofResult", "TableauProver", "prove_tableau"]
    assert tb.FALSUM is common.FALSUM and tb.VERUM is common.VERUM
    assert tb.World is zv.World and tb.ZelvikModel is zv.ZelvikModel
    assert tb._BranchState.__name__ == "_BranchState"


@pytest.mark.parametrize(
    "args, bounds",
    [((), (100, 50)), ((0, -3), (1, 1)), ((2.9,), (2, 50)), ((True, False), (1, 1)), ((7, 2.5), (7, 2)),
     ((-0.5, 3), (1, 3)), ((10**30, 10**30), (10**30, 10**30))],
)
def test_bounds(tb, args, bounds):
    p = tb.TableauProver(*args)
    assert (p.max_depth, p.max_worlds) == bounds and type(p.max_depth) is int and type(p.max_worlds) is int
    assert p._node_counter == 0
    kw = dict(zip(["max_depth", "max_worlds"], args))
    q = tb.TableauProver(**kw)
    assert (q.max_depth, q.max_worlds) == bounds


@pytest.mark.parametrize("bad, got", [("3", "str"), (None, "NoneType"), ([1], "list"), (1j, "complex")])
def test_bounds_must_be_numbers(tb, bad, got):
    for kw, name in (({"max_depth": bad}, "max_depth"), ({"max_worlds": bad}, "max_worlds")):
        for call in (lambda: tb.TableauProver(**kw), lambda: tb.prove_tableau(P, **kw)):
            with pytest.raises(TypeError) as e:
                call()
            assert str(e.value) == f"Argument '{name}' has incorrect type (expected int, got {got})"


def test_prove_tableau_checks_in_parameter_order(tb):
    with pytest.raises(TypeError, match="'premises'"):
        tb.prove_tableau(P, (P,), max_depth="x")
    with pytest.raises(TypeError, match="'max_depth'"):
        tb.prove_tableau(P, None, "x", "y")


class L(list):
    pass


@pytest.mark.parametrize("bad", [(P,), L([P]), "P", {P}])
def test_premises_must_be_exactly_a_list(tb, bad):
    prover = tb.TableauProver()
    for call in (tb.prove_tableau, prover.prove, prover.is_valid, prover.countermodel):
        with pytest.raises(TypeError) as e:
            call(P, bad)
        assert str(e.value) == f"Argument 'premises' has incorrect type (expected list, got {type(bad).__name__})"
    assert prover._node_counter == 0


def test_node_counter(tb):
    p = tb.TableauProver()
    assert [p._next_node_id(), p._next_node_id()] == [1, 2]
    r = p.prove(Implies(P, P))
    assert r.tree.root.id == 1 and p._node_counter == 2
    r = p.prove(Iff(P, P))
    assert r.tree.root.id == 1 and p._node_counter == 5
    assert [n.id for n in preorder(r.tree.root)] == [1, 2, 3, 4, 5]


# ---------------------------------------------------------------------------
# Results of whole proofs


def test_root_node(tb):
    r = tb.TableauProver().prove(Implies(P, Q), [R])
    root = r.tree.root
    assert (root.id, root.rule, root.world) == (1, "Target", tb.World(0, "w0"))
    assert root.signed_formula == tb.SignedFormula(tb.Sign.FALSE, Implies(P, Q), tb.World(id=0, name="w0"))
    assert root.signed_formula.sign is tb.Sign.FALSE
    assert all(n.signed_formula.formula != R for n in preorder(root))


@pytest.mark.parametrize(
    "target, premises, message",
    [
        (VERUM, None, "Verum top asserted FALSE at w0"),
        (P, [FALSUM], "Falsum bot asserted TRUE at w0"),
        (VERUM, [FALSUM], "Falsum bot asserted TRUE at w0"),
        (Or(P, Q), [Or(P, Q)], f"Complementary clash on {to_string(Or(P, Q))} at w0"),
        (P, [Q, P], "Complementary clash on P at w0"),
    ],
)
def test_clash_at_the_root(tb, target, premises, message):
    r = tb.prove_tableau(target, premises)
    root = r.tree.root
    assert r.is_valid is True and r.countermodel is None
    assert root.is_closed is True and root.children == [] and root.clash_details == message
    assert r.tree.get_size() == 1 and r.tree.is_closed()


def test_premise_lists(tb):
    a = tb.prove_tableau(Or(P, Not(P)), [])
    b = tb.prove_tableau(Or(P, Not(P)))
    assert a.premises == b.premises == () and a.tree.to_dict() == b.tree.to_dict()
    premises = [P, Q]
    r = tb.prove_tableau(And(P, Q), premises)
    assert r.premises == (P, Q) and type(r.premises) is tuple and premises == [P, Q]
    target = Implies(P, P)
    assert tb.TableauProver().prove(target=target, premises=None).target is target


def test_identity(tb):
    r = tb.prove_tableau(Implies(P, P))
    root = r.tree.root
    assert r.is_valid and r.countermodel is None and r.tree.get_size() == 2
    child, = root.children
    assert (child.id, child.rule, child.world) == (2, "F_Imp (w0 <= w1)", tb.World(1, "w1"))
    assert child.signed_formula == tb.SignedFormula(tb.Sign.FALSE, Implies(P, P), tb.World(0, "w0"))
    assert child.is_closed and child.clash_details == "Complementary clash on P at w1"
    assert root.is_closed and root.clash_details is None


def test_depth_one(tb):
    r = tb.prove_tableau(Q, [P, VERUM, And(P, P)], max_depth=1)
    assert r.tree.get_size() == 1 and not r.tree.root.is_closed
    m = r.countermodel
    assert m.worlds == [tb.World(0, "w0")] and m.relations == {m.worlds[0]: {m.worlds[0]}}
    assert m.valuations == {m.worlds[0]: {P}}
    assert tb.prove_tableau(P, [P], max_depth=1).is_valid


def test_depth_two_still_proves_identity(tb):
    assert tb.prove_tableau(Implies(P, P), max_depth=2).is_valid


def test_excluded_middle(tb):
    prover = tb.TableauProver()
    r = prover.prove(Or(P, Not(P)))
    assert not r.is_valid
    assert rules(r.tree.root) == ("Target", ("F_Or", ("F_Not (w0 <= w1)",)))
    m = prover.countermodel(Or(P, Not(P)))
    assert [w.name for w in m.worlds] == ["w0", "w1"]
    assert m.valuations == {m.worlds[0]: set(), m.worlds[1]: {P}}
    assert prover.is_valid(Or(P, Not(P))) is False
    assert prover.is_valid(Not(Not(Or(P, Not(P))))) is True
    assert prover.countermodel(Implies(P, P)) is None


def test_false_negation_of_an_implication_into_falsum(tb):
    r = tb.prove_tableau(Implies(P, FALSUM))
    child, = r.tree.root.children
    assert child.rule == "F_Not (w0 <= w1)" and child.world.name == "w1" and not child.is_closed
    assert child.children == []
    assert r.countermodel.valuations[tb.World(1, "w1")] == {P}
    assert forced_correctly(r)


def test_true_negation_closes_at_the_new_world(tb):
    r = tb.prove_tableau(Implies(And(Implies(P, FALSUM), P), Q))
    assert r.is_valid
    node = r.tree.root
    seen = []
    while node.children:
        node, = node.children
        seen.append((node.rule, node.world.name, node.signed_formula.world.name))
    assert seen == [("F_Imp (w0 <= w1)", "w1", "w0"), ("T_And", "w1", "w1"), ("T_Not", "w1", "w1")]
    assert node.clash_details == "Complementary clash on P at w1"


def test_true_negation_acts_once_per_accessible_world(tb):
    r = tb.prove_tableau(Implies(Q, R), [Not(P)])
    node, seen = r.tree.root, []
    while node.children:
        node, = node.children
        seen.append((node.rule, node.signed_formula.world.name, node.world.name))
    assert seen == [("T_Not", "w0", "w0"), ("F_Imp (w0 <= w1)", "w0", "w1"), ("T_Not", "w0", "w1"),
                    ("T_Not", "w1", "w1")]
    assert forced_correctly(r)


def test_left_branch_open(tb):
    r = tb.prove_tableau(Implies(Or(Q, P), P))
    f_imp, = r.tree.root.children
    assert [c.rule for c in f_imp.children] == ["T_Or_L"] and not f_imp.is_closed
    assert r.countermodel.valuations[tb.World(1, "w1")] == {Q}
    assert forced_correctly(r)


def test_right_branch_open(tb):
    r = tb.prove_tableau(Implies(Or(P, Q), P))
    f_imp, = r.tree.root.children
    left, right = f_imp.children
    assert (left.rule, left.is_closed, right.rule, right.is_closed) == ("T_Or_L", True, "T_Or_R", False)
    assert [n.id for n in preorder(r.tree.root)] == [1, 2, 3, 4]
    assert r.countermodel.valuations[tb.World(1, "w1")] == {Q}


def test_both_branches_close(tb):
    r = tb.prove_tableau(Implies(Or(P, Q), Or(Q, P)))
    assert r.is_valid and r.tree.is_closed()
    nodes = preorder(r.tree.root)
    assert all(n.is_closed for n in nodes)
    assert [n.id for n in nodes] == list(range(1, len(nodes) + 1))
    assert sum(1 for n in nodes if len(n.children) == 2) == 1


def test_biconditional(tb):
    r = tb.prove_tableau(Iff(P, P))
    assert r.is_valid
    assert shape(r.tree.root) == (1, "Target", "w0", (2, "F_Iff_L", "w0", (3, "F_Imp (w0 <= w1)", "w1")),
                                  (4, "F_Iff_R", "w0", (5, "F_Imp (w0 <= w1)", "w1")))
    left = r.tree.root.children[0]
    assert left.signed_formula.formula == Implies(left=P, right=P)


def test_true_implication_branches_per_world(tb):
    r = tb.prove_tableau(Q, [Implies(P, Q), P])
    node = r.tree.root
    assert [c.rule for c in node.children] == ["T_Imp_F (w0)", "T_Imp_T (w0)"]
    assert r.is_valid
    assert node.children[0].signed_formula == tb.SignedFormula(tb.Sign.FALSE, P, tb.World(0, "w0"))


def test_true_biconditional_comes_last(tb):
    # The world-making instance and the branching on the disjunction come first.
    r = tb.prove_tableau(Implies(Q, Q), [Iff(P, R), Or(P, R)])
    assert rules(r.tree.root)[1][0] == "F_Imp (w0 <= w1)"
    r = tb.prove_tableau(R, [Iff(P, Q), Or(P, Q)])
    node = r.tree.root
    assert node.children[0].rule == "T_Or_L"
    assert node.children[0].children[0].rule == "T_Iff"
    assert r.countermodel is not None and forced_correctly(r)


def test_max_worlds_one_passes_over_new_worlds(tb):
    r = tb.prove_tableau(Implies(P, P), max_worlds=1)
    assert not r.is_valid and r.tree.get_size() == 1
    assert r.countermodel is None  # the single world forces the target


def test_world_bound_cuts_a_valid_formula(tb):
    target = Implies(P, Implies(Q, P))
    r = tb.prove_tableau(target, max_worlds=2)
    assert not r.is_valid and r.countermodel is None
    assert rules(r.tree.root) == ("Target", ("F_Imp (w0 <= w1)",))
    assert tb.prove_tableau(target).is_valid


# ---------------------------------------------------------------------------
# Countermodels are verified by forcing


@pytest.mark.parametrize(
    "target, premises",
    [
        (Not(Not(Implies(Not(Not(P)), P))), None),
        (And(P, Q), [Not(Not(R)), P, Q]),
        (Implies(P, P), None),
    ],
)
def test_a_branch_cut_by_a_bound_is_no_countermodel(tb, target, premises):
    bounds = {"max_depth": 1} if target == Implies(P, P) else {}
    prover = tb.TableauProver(**bounds)
    r = prover.prove(target, premises)
    assert r.is_valid is False and r.countermodel is None
    assert prover.countermodel(target, premises) is None
    assert prover.is_valid(target, premises) is False
    lines = r.to_string().split("\n")
    assert "Status: UNKNOWN (Search Bound Reached)" in lines
    assert "--- Falsifying Zelvik Countermodel ---" not in lines
    assert r.to_dict()["countermodel"] is None


@pytest.mark.parametrize(
    "target, premises",
    [
        (Or(P, Not(P)), None),
        (Implies(Not(Not(P)), P), None),
        (Or(Implies(P, Q), Implies(Q, P)), None),
        (P, [Or(P, Q)]),
        (Iff(P, Q), [Implies(P, Q)]),
        # Peirce's law runs into the world bound, but the branch is a countermodel.
        (Implies(Implies(Implies(P, Q), P), P), None),
    ],
)
def test_refutations_carry_real_countermodels(tb, target, premises):
    r = tb.prove_tableau(target, premises, max_worlds=8)
    assert r.is_valid is False and r.countermodel is not None and forced_correctly(r)
    assert "Status: UNPROVABLE (Countermodel Found)" in r.to_string().split("\n")


def test_report_of_a_proof(tb):
    r = tb.prove_tableau(Implies(P, P), [Q])
    lines = r.to_string().split("\n")
    assert lines[:7] == [
        "=== Intuitionistic Zelvik Tableau Proof (IPC) ===",
        f"Target: {to_string(Implies(P, P))}",
        "Premises: Q",
        "Status: VALID (Intuitionistically Proven)",
        "Tree Size: 2 nodes, Depth: 2",
        "",
        "--- Derivation Tree ---",
    ]
    assert lines[7:] == [
        f"+-- Target : F({to_string(Implies(P, P))}, w0) [CLOSED]",
        f"    +-- F_Imp (w0 <= w1) : F({to_string(Implies(P, P))}, w0) [CLOSED] (Complementary clash on P at w1)",
    ]


def test_report_of_a_refutation(tb):
    r = tb.prove_tableau(Or(P, Not(P)))
    text = r.to_string()
    assert "Status: UNPROVABLE (Countermodel Found)" in text
    assert text.endswith("\n\n--- Falsifying Zelvik Countermodel ---\n" + r.countermodel.to_string())
    d = r.to_dict()
    assert d["countermodel"] == r.countermodel.to_dict() and d["is_valid"] is False
    assert d["countermodel"]["valuations"] == {"w0": [], "w1": ["P"]}


# ---------------------------------------------------------------------------
# The prover's own steps


def test_check_clash_prefers_the_first_world(tb):
    w0, w1 = tb.World(0, "w0"), tb.World(1, "w1")
    s = tb._BranchState()
    s.add_relation(w0, w1)
    s.add_t_formula(w1, FALSUM)
    s.add_t_formula(w0, P)
    s.add_f_formula(w0, P)
    s.add_f_formula(w1, VERUM)
    assert tb.TableauProver()._check_clash(s) == (w0, P, "Complementary clash on P at w0")
    s.add_t_formula(w0, FALSUM)
    s.add_f_formula(w0, VERUM)
    assert tb.TableauProver()._check_clash(s) == (w0, FALSUM, "Falsum bot asserted TRUE at w0")
    assert tb.TableauProver()._check_clash(tb._BranchState()) is None


def test_check_clash_order_within_a_world(tb):
    w0 = tb.World(0, "w0")
    s = tb._BranchState(worlds=[w0], t_formulas={w0: {P}}, f_formulas={w0: {P, VERUM}})
    assert tb.TableauProver()._check_clash(s)[2] == "Verum top asserted FALSE at w0"
    s = tb._BranchState(worlds=[w0, tb.World(1, "w1")], f_formulas={tb.World(1, "w1"): {VERUM}})
    assert tb.TableauProver()._check_clash(s)[2] == "Verum top asserted FALSE at w1"


def test_extract_countermodel(tb):
    w0, w1 = tb.World(0, "w0"), tb.World(1, "w1")
    s = tb._BranchState()
    s.add_relation(w0, w1)
    for f in (P, Not(Q), And(P, Q), Or(P, Q), Implies(P, Q), Iff(P, Q), FALSUM, VERUM):
        s.add_t_formula(w1, f)
    s.add_t_formula(w0, R)
    s.add_f_formula(w0, Q)
    m = tb.TableauProver()._extract_countermodel(s)
    assert isinstance(m, tb.ZelvikModel)
    assert m.worlds == [w0, w1]
    assert m.relations == {w0: {w0, w1}, w1: {w1}}
    assert m.valuations == {w0: {R}, w1: {P, R}}


def test_extract_countermodel_of_a_hand_built_state(tb):
    w0, w1, w2 = (tb.World(i, f"w{i}") for i in range(3))
    s = tb._BranchState(worlds=[w0, w1], relations={w0: {w2}, w1: {w1}}, t_formulas={w0: {P}, w2: {Q}})
    m = tb.TableauProver()._extract_countermodel(s)
    assert m.worlds == [w0, w1, w2]
    assert m.relations == {w0: {w0, w2}, w1: {w1}, w2: {w2}}
    assert m.valuations == {w0: {P}, w1: set(), w2: {P}}


def test_expand_branch_on_a_hand_built_state(tb):
    w0 = tb.World(0, "w0")
    state = tb._BranchState()
    state.add_t_formula(w0, And(P, Q))
    node = tb.TableauNode(1)
    prover = tb.TableauProver()
    closed, open_state = prover._expand_branch(state, node, 1)
    assert closed is False and open_state is state  # no branching: the same state
    assert state.t_formulas[w0] == {And(P, Q), P, Q} and ("T_And", And(P, Q), w0) in state.applied_rules
    assert [c.rule for c in node.children] == ["T_And"] and node.children[0].id == 1


def test_expand_branch_copies_at_a_branching(tb):
    w0 = tb.World(0, "w0")
    state = tb._BranchState()
    state.add_t_formula(w0, Or(P, Q))
    node = tb.TableauNode(0)
    closed, open_state = tb.TableauProver()._expand_branch(state=state, node=node, depth=1)
    assert closed is False and open_state is not state
    assert state.t_formulas[w0] == {Or(P, Q)} and state.applied_rules == {("T_Or", Or(P, Q), w0)}
    assert open_state.t_formulas[w0] == {Or(P, Q), P}
    assert [c.rule for c in node.children] == ["T_Or_L"]


def test_expand_branch_skips_applied_keys(tb):
    w0 = tb.World(0, "w0")
    state = tb._BranchState()
    state.add_t_formula(w0, And(P, Q))
    state.add_f_formula(w0, Or(P, R))
    state.applied_rules.add(("T_And", And(P, Q), w0))
    node = tb.TableauNode(1)
    tb.TableauProver()._expand_branch(state, node, 1)
    assert node.children[0].rule == "F_Or" and P not in state.t_formulas[w0]


def test_expand_branch_bounds_and_depth(tb):
    w0, w1 = tb.World(0, "w0"), tb.World(1, "w1")
    prover = tb.TableauProver(max_depth=5, max_worlds=1)
    state = tb._BranchState()
    state.add_relation(w0, w1)
    state.add_t_formula(w0, And(P, Q))
    node = tb.TableauNode(1)
    assert prover._expand_branch(state, node, 1) == (False, state)  # two worlds > max_worlds
    assert node.children == [] and node.is_closed is False
    prover = tb.TableauProver(max_depth=5)
    assert prover._expand_branch(state, tb.TableauNode(1), 5.9) == (False, state)
    assert prover._expand_branch(state, tb.TableauNode(1), True)[0] is False
    with pytest.raises(TypeError) as e:
        prover._expand_branch(state, tb.TableauNode(1), "1")
    assert str(e.value) == "Argument 'depth' has incorrect type (expected int, got str)"
    state.add_t_formula(w0, FALSUM)
    node = tb.TableauNode(1)
    assert prover._expand_branch(state, node, 99) == (True, None)  # the clash comes before the bound
    assert node.is_closed is True and node.clash_details == "Falsum bot asserted TRUE at w0"


def test_non_formula_atoms(tb):
    r = tb.prove_tableau("x", ["y"])
    assert not r.is_valid and r.countermodel.valuations == {tb.World(0, "w0"): {"y"}}
    with pytest.raises(TypeError):
        tb.prove_tableau(P, [["unhashable"]])


def test_subclasses_of_connectives_count_but_stay_unequal(tb):
    class MyAnd(And):
        pass

    r = tb.prove_tableau(P, [MyAnd(P, Q)])
    assert r.is_valid and r.tree.root.children[0].rule == "T_And"
    r = tb.prove_tableau(And(P, Q), [MyAnd(P, Q)])
    assert r.is_valid
    assert r.tree.root.children[0].rule == "T_And"
