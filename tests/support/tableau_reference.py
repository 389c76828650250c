"""The tableau prover of morvane.constructive.tableau written in plain Python.

For comparison only: the tests run the same cases against it and the native
module and check that both build the very same tableaux, and the benchmark
measures the native prover against it.  It follows the expansion rule by
rule: every call scans the ten phases from the first over all worlds, rule
keys are tuples in a set, and a branching rule copies the branch state.

The sets of a branch state iterate in insertion order (`_OrderedSet`, a set
that remembers the order of its members), as the native prover's sets do,
so that both choose the same rule instances.  Models come from
zelvik_reference.py.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, field

from morvane.core.ast import And, Formula, Iff, Implies, Not, Or, PredicateApp  # noqa: F401
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, VERUM, _is_atomic, _is_falsum, _is_verum

from zelvik_reference import World, ZelvikModel

__all__ = [
    "FALSUM", "VERUM", "Sign", "World", "SignedFormula", "ZelvikModel", "TableauNode", "TableauProofTree",
    "TableauProofResult", "TableauProver", "prove_tableau",
]

VALID = "VALID (Intuitionistically Proven)"
REFUTED = "UNPROVABLE (Countermodel Found)"
UNKNOWN = "UNKNOWN (Search Bound Reached)"


def _type_error(param, expected, value):
    return TypeError(
        f"Argument '{param:.200}' has incorrect type (expected {expected:.200}, got {type(value).__name__:.200})"
    )


def _to_int(value, param):
    """A number as an integer, the fraction cut off; anything else is refused."""
    tp = type(value)
    if isinstance(value, complex) or not any(hasattr(tp, m) for m in ("__index__", "__int__", "__float__")):
        raise _type_error(param, "int", value)
    return int(value)


def _int_at_least(value, param, minimum):
    return max(minimum, _to_int(value, param))


_LATEX_TEXT = {"\\": "\\textbackslash{}", "~": "\\textasciitilde{}", "^": "\\textasciicircum{}", "|": "\\textbar{}",
               ">": "\\textgreater{}", "<": "\\textless{}", **{c: "\\" + c for c in "_%&#${}"}}


def latex_text(text):
    """Plain text escaped for LaTeX text mode, "<=" as a less-or-equal sign."""
    return "$\\le$".join("".join(_LATEX_TEXT.get(c, c) for c in part) for part in text.split("<="))


class _OrderedSet(set):
    """A set whose iteration follows the order in which members were added."""

    __slots__ = ("_order",)

    def __init__(self, items=()):
        super().__init__()
        self._order = {}
        for x in items:
            self.add(x)

    def add(self, x):
        if x not in self._order:
            super().add(x)
            self._order[x] = None

    def __iter__(self):
        return iter(self._order)


class Sign(str, enum.Enum):
    TRUE = "T"
    FALSE = "F"

    def __str__(self):
        return self.value


@dataclass(frozen=True)
class SignedFormula:
    sign: Sign
    formula: Formula
    world: World

    def to_string(self, notation="infix"):
        if type(notation) is not str:
            raise _type_error("notation", "str", notation)
        latex = notation == "latex"
        if _is_falsum(self.formula):
            text = "\\bot" if latex else "_bot"
        elif _is_verum(self.formula):
            text = "\\top" if latex else "_top"
        else:
            text = to_string(self.formula, notation=notation)
        return f"{self.sign.value}({text}, {self.world.name})"

    def __str__(self):
        return self.to_string(notation="infix")


@dataclass
class TableauNode:
    id: int
    signed_formula: SignedFormula | None = None
    rule: str = ""
    world: World | None = None
    children: list = field(default_factory=list)
    is_closed: bool = False
    clash_details: str | None = None

    def is_leaf(self):
        return not self.children

    def to_dict(self):
        return {
            "id": self.id,
            "signed_formula": self.signed_formula.to_string() if self.signed_formula is not None else None,
            "rule": self.rule,
            "world": self.world.name if self.world is not None else None,
            "is_closed": self.is_closed,
            "clash_details": self.clash_details,
            "children": [c.to_dict() for c in self.children],
        }

    def to_string(self, prefix="", is_last=True):
        if type(prefix) is not str:
            raise _type_error("prefix", "str", prefix)
        connector = "+-- " if is_last else "|-- "
        status = "[CLOSED]" if self.is_closed else "[OPEN]"
        formula = f" : {self.signed_formula.to_string()}" if self.signed_formula is not None else ""
        clash = f" ({self.clash_details})" if self.clash_details else ""
        lines = [f"{prefix}{connector}{self.rule}{formula} {status}{clash}"]
        inner = prefix + ("    " if is_last else "|   ")
        for i, child in enumerate(self.children):
            lines.append(child.to_string(inner, i == len(self.children) - 1))
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


class TableauProofTree:
    def __init__(self, root):
        self.root = root

    def is_closed(self):
        return self.root.is_closed

    def get_depth(self):
        def depth(node):
            return 1 + max((depth(c) for c in node.children), default=0)

        return depth(self.root)

    def get_size(self):
        def size(node):
            return 1 + sum(size(c) for c in node.children)

        return size(self.root)

    def to_dict(self):
        return {"is_closed": self.is_closed(), "depth": self.get_depth(), "size": self.get_size(),
                "tree": self.root.to_dict()}

    def to_string(self):
        return self.root.to_string("", True)

    def to_latex(self):
        lines = ["\\begin{forest}", "  for tree={math content, parent anchor=south, child anchor=north}"]

        def block(node, indent):
            formula = node.signed_formula.to_string(notation="latex") if node.signed_formula is not None else ""
            # Node content is math: the rule label is set as text.
            rule = f"\\mbox{{{latex_text('[' + node.rule + ']')}}}" if isinstance(node.rule, str) and node.rule else ""
            mark = " \\times" if node.is_closed and not node.children else ""
            label = f"{formula} \\; {rule}{mark}".strip()
            # The label is one group: its commas and brackets are not forest syntax.
            lines.append(f"{indent}[{{{label}}}")
            for child in node.children:
                block(child, indent + "  ")
            lines.append(f"{indent}]")

        block(self.root, "  ")
        lines.append("\\end{forest}")
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


@dataclass
class TableauProofResult:
    is_valid: bool
    tree: TableauProofTree
    countermodel: ZelvikModel | None = None
    target: Formula | None = None
    premises: tuple = ()

    def to_dict(self):
        return {
            "is_valid": self.is_valid,
            "target": to_string(self.target) if self.target is not None else None,
            "premises": [to_string(p) for p in self.premises],
            "tree": self.tree.to_dict(),
            "countermodel": self.countermodel.to_dict() if self.countermodel is not None else None,
        }

    def to_string(self):
        lines = ["=== Intuitionistic Zelvik Tableau Proof (IPC) ==="]
        if self.target is not None:
            lines.append("Target: " + to_string(self.target))
        if self.premises:
            lines.append("Premises: " + ", ".join(to_string(p) for p in self.premises))
        status = VALID if self.is_valid else REFUTED if self.countermodel is not None else UNKNOWN
        lines.append("Status: " + status)
        size = self.tree.get_size()
        depth = self.tree.get_depth()
        lines.append(f"Tree Size: {size} nodes, Depth: {depth}")
        lines.append("\n--- Derivation Tree ---")
        lines.append(self.tree.to_string())
        if self.countermodel is not None:
            lines.append("\n--- Falsifying Zelvik Countermodel ---")
            lines.append(self.countermodel.to_string())
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


@dataclass
class _BranchState:
    worlds: list = field(default_factory=list)
    relations: dict = field(default_factory=dict)
    t_formulas: dict = field(default_factory=dict)
    f_formulas: dict = field(default_factory=dict)
    applied_rules: set = field(default_factory=set)

    def copy(self):
        return _BranchState(
            worlds=list(self.worlds),
            relations={w: _OrderedSet(s) for w, s in self.relations.items()},
            t_formulas={w: _OrderedSet(s) for w, s in self.t_formulas.items()},
            f_formulas={w: _OrderedSet(s) for w, s in self.f_formulas.items()},
            applied_rules=set(self.applied_rules),
        )

    def add_world(self, world):
        if world not in self.worlds:
            self.worlds.append(world)
        if world not in self.relations:
            self.relations[world] = _OrderedSet([world])
        if world not in self.t_formulas:
            self.t_formulas[world] = _OrderedSet()
        if world not in self.f_formulas:
            self.f_formulas[world] = _OrderedSet()

    def add_relation(self, source, target):
        self.add_world(source)
        self.add_world(target)
        self.relations[source].add(target)
        for u in self.worlds:
            if source in self.relations.get(u, ()):
                self.relations[u].add(target)
        for v in self.worlds:
            if target in self.relations.get(v, ()) and v != target:
                for f in self.t_formulas.get(v, ()):
                    self.t_formulas[target].add(f)

    def add_t_formula(self, world, formula):
        self.add_world(world)
        self.t_formulas[world].add(formula)
        for s in self.relations.get(world, ()):
            if s not in self.t_formulas:
                self.t_formulas[s] = _OrderedSet()
            self.t_formulas[s].add(formula)

    def add_f_formula(self, world, formula):
        self.add_world(world)
        self.f_formulas[world].add(formula)


def _forces(model, formula, world, memo):
    """Whether `world` forces `formula` in `model`: the relation of
    ZelvikModel.evaluate, with each (formula, world) decided once."""
    key = (formula, world)
    if key in memo:
        return memo[key]
    if _is_falsum(formula):
        r = False
    elif _is_verum(formula):
        r = True
    elif _is_atomic(formula):
        r = formula in model.valuations.get(world, ())
    elif isinstance(formula, Not):
        r = not any(_forces(model, formula.operand, w, memo) for w in model.accessible_worlds(world))
    elif isinstance(formula, And):
        r = _forces(model, formula.left, world, memo) and _forces(model, formula.right, world, memo)
    elif isinstance(formula, Or):
        r = _forces(model, formula.left, world, memo) or _forces(model, formula.right, world, memo)
    elif isinstance(formula, Implies):
        r = all(not _forces(model, formula.left, w, memo) or _forces(model, formula.right, w, memo)
                for w in model.accessible_worlds(world))
    else:
        r = _forces(model, Implies(left=formula.left, right=formula.right), world, memo) and _forces(
            model, Implies(left=formula.right, right=formula.left), world, memo)
    memo[key] = r
    return r


def _is_countermodel(model, target, premises, root):
    memo = {}
    return all(_forces(model, p, root, memo) for p in premises) and not _forces(model, target, root, memo)


class TableauProver:
    def __init__(self, max_depth=100, max_worlds=50):
        self.max_depth = _int_at_least(max_depth, "max_depth", 1)
        self.max_worlds = _int_at_least(max_worlds, "max_worlds", 1)
        self._node_counter = 0

    def _next_node_id(self):
        self._node_counter += 1
        return self._node_counter

    def _check_clash(self, state):
        for w in state.worlds:
            trues = state.t_formulas.get(w, ())
            falses = state.f_formulas.get(w, ())
            for f in trues:
                if _is_falsum(f):
                    return (w, f, "Falsum bot asserted TRUE at " + w.name)
            for f in falses:
                if _is_verum(f):
                    return (w, f, "Verum top asserted FALSE at " + w.name)
            for f in trues:
                if f in falses:
                    return (w, f, "Complementary clash on " + to_string(f) + " at " + w.name)
        return None

    def _extract_countermodel(self, state):
        model = ZelvikModel()
        for w in state.worlds:
            model.add_world(w)
        for u in state.worlds:
            for v in state.relations.get(u, ()):
                model.add_relation(u, v)
        for w in state.worlds:
            for f in state.t_formulas.get(w, ()):
                if _is_atomic(f) and not _is_falsum(f) and not _is_verum(f):
                    model.add_valuation(w, f)
        return model

    def prove(self, target, premises=None):
        if premises is not None and type(premises) is not list:
            raise _type_error("premises", "list", premises)
        self._node_counter = 0
        premise_tuple = tuple(premises) if premises else ()
        root_world = World(id=0, name="w0")
        state = _BranchState()
        state.add_world(root_world)
        for p in premise_tuple:
            state.add_t_formula(root_world, p)
        state.add_f_formula(root_world, target)
        root = TableauNode(id=self._next_node_id(), signed_formula=SignedFormula(Sign.FALSE, target, root_world),
                           rule="Target", world=root_world)
        closed, open_state = self._expand_branch(state=state, node=root, depth=1)
        root.is_closed = closed
        tree = TableauProofTree(root=root)
        countermodel = None
        if not closed and open_state is not None:
            countermodel = self._extract_countermodel(open_state)
            # A branch cut off by a bound yields no countermodel in general:
            # only a model that falsifies the target is reported as one.
            if not _is_countermodel(countermodel, target, premise_tuple, root_world):
                countermodel = None
        return TableauProofResult(is_valid=closed, tree=tree, countermodel=countermodel, target=target,
                                  premises=premise_tuple)

    def _expand_branch(self, state, node, depth):
        depth = _to_int(depth, "depth")
        clash = self._check_clash(state)
        if clash is not None:
            node.is_closed = True
            node.clash_details = clash[2]
            return True, None
        if depth >= self.max_depth or len(state.worlds) > self.max_worlds:
            node.is_closed = False
            return False, state
        for phase in _PHASES:
            found = phase(self, state, node, depth)
            if found is not None:
                return found
        node.is_closed = False
        return False, state

    def is_valid(self, target, premises=None):
        if premises is not None and type(premises) is not list:
            raise _type_error("premises", "list", premises)
        return self.prove(target=target, premises=premises).is_valid

    def countermodel(self, target, premises=None):
        if premises is not None and type(premises) is not list:
            raise _type_error("premises", "list", premises)
        return self.prove(target=target, premises=premises).countermodel


def prove_tableau(formula, premises=None, max_depth=100, max_worlds=50):
    if premises is not None and type(premises) is not list:
        raise _type_error("premises", "list", premises)
    prover = TableauProver(max_depth=max_depth, max_worlds=max_worlds)
    return prover.prove(target=formula, premises=premises)


# ---------------------------------------------------------------------------
# The expansion rules.  Each phase returns the pair of the application it
# made, or None when it has no instance.


def _negated(f):
    """The negated formula of a negation or an implication into falsum, else None."""
    if isinstance(f, Not):
        return f.operand
    if isinstance(f, Implies) and _is_falsum(f.right):
        return f.left
    return None


def _is_implication(f):
    """An implication that is not one into falsum."""
    return isinstance(f, Implies) and not _is_falsum(f.right)


def _instances(state, sign, tag, test, per_world=False):
    """The keys (tag, f, w[, v]) of the phase's instances not applied yet, in
    scan order: worlds in order, then the formulas of the sign at each, then
    (T_Not and T_Imp) the worlds accessible from it."""
    table = state.t_formulas if sign is Sign.TRUE else state.f_formulas
    for w in state.worlds:
        for f in table.get(w, ()):
            if not test(f):
                continue
            for key in ([(tag, f, w, v) for v in state.relations.get(w, ())] if per_world else [(tag, f, w)]):
                if key not in state.applied_rules:
                    yield key


def _child(prover, sign, formula, world, rule, node_world):
    return TableauNode(id=prover._next_node_id(), signed_formula=SignedFormula(sign, formula, world), rule=rule,
                       world=node_world)


def _descend(prover, state, node, child, depth):
    closed, open_state = prover._expand_branch(state, child, depth + 1)
    node.is_closed = closed
    return closed, open_state


def _non_branching(sign, tag, test, effects, per_world=False):
    """T_And, F_Or, T_Not: the child first, then the effects on the state."""

    def phase(prover, state, node, depth):
        for key in _instances(state, sign, tag, test, per_world):
            f, w = key[1], key[2]
            state.applied_rules.add(key)
            node.children.append(_child(prover, sign, f, w, tag, key[-1]))
            for effect_sign, formula, world in effects(f, w, key[-1]):
                (state.add_t_formula if effect_sign is Sign.TRUE else state.add_f_formula)(world, formula)
            return _descend(prover, state, node, node.children[-1], depth)
        return None

    return phase


def _world_making(tag, test):
    def phase(prover, state, node, depth):
        for key in _instances(state, Sign.FALSE, tag, test):
            if len(state.worlds) >= prover.max_worlds:
                continue  # passed over, its key not recorded
            f, w = key[1], key[2]
            state.applied_rules.add(key)
            n = len(state.worlds)
            u = World(id=n, name=f"w{n}")
            state.add_world(u)
            state.add_relation(w, u)
            if tag == "F_Imp":
                state.add_t_formula(u, f.left)
                state.add_f_formula(u, f.right)
            else:
                state.add_t_formula(u, _negated(f))
                state.add_f_formula(u, FALSUM)
            child = _child(prover, Sign.FALSE, f, w, f"{tag} ({w.name} <= {u.name})", u)
            node.children.append(child)
            return _descend(prover, state, node, child, depth)
        return None

    return phase


def _branching(sign, tag, test, components, per_world=False):
    """components(f, w, v) gives the (sign, formula, world, rule) of the left
    and of the right branch; the node's world is the component's world."""

    def phase(prover, state, node, depth):
        for key in _instances(state, sign, tag, test, per_world):
            state.applied_rules.add(key)
            closed = False
            for c_sign, formula, world, rule in components(key[1], key[2], key[-1]):
                branch = state.copy()
                (branch.add_t_formula if c_sign is Sign.TRUE else branch.add_f_formula)(world, formula)
                child = _child(prover, c_sign, formula, world, rule, world)
                node.children.append(child)
                closed, open_state = prover._expand_branch(branch, child, depth + 1)
                if not closed:
                    node.is_closed = False
                    return False, open_state
            node.is_closed = closed
            return True, None
        return None

    return phase


def _t_iff(prover, state, node, depth):
    for key in _instances(state, Sign.TRUE, "T_Iff", lambda f: isinstance(f, Iff)):
        f, w = key[1], key[2]
        state.applied_rules.add(key)
        state.add_t_formula(w, Implies(left=f.left, right=f.right))
        state.add_t_formula(w, Implies(left=f.right, right=f.left))
        child = _child(prover, Sign.TRUE, f, w, "T_Iff", w)
        node.children.append(child)
        return _descend(prover, state, node, child, depth)
    return None


T, F = Sign.TRUE, Sign.FALSE
_PHASES = (
    _non_branching(T, "T_And", lambda f: isinstance(f, And), lambda f, w, _: [(T, f.left, w), (T, f.right, w)]),
    _non_branching(F, "F_Or", lambda f: isinstance(f, Or), lambda f, w, _: [(F, f.left, w), (F, f.right, w)]),
    _non_branching(T, "T_Not", lambda f: _negated(f) is not None, lambda f, w, v: [(F, _negated(f), v)],
                   per_world=True),
    _world_making("F_Imp", _is_implication),
    _world_making("F_Not", lambda f: _negated(f) is not None),
    _branching(F, "F_And", lambda f: isinstance(f, And),
               lambda f, w, _: [(F, f.left, w, "F_And_L"), (F, f.right, w, "F_And_R")]),
    _branching(T, "T_Or", lambda f: isinstance(f, Or),
               lambda f, w, _: [(T, f.left, w, "T_Or_L"), (T, f.right, w, "T_Or_R")]),
    _branching(T, "T_Imp", _is_implication,
               lambda f, w, v: [(F, f.left, v, f"T_Imp_F ({v.name})"), (T, f.right, v, f"T_Imp_T ({v.name})")],
               per_world=True),
    _t_iff,
    _branching(F, "F_Iff", lambda f: isinstance(f, Iff),
               lambda f, w, _: [(F, Implies(left=f.left, right=f.right), w, "F_Iff_L"),
                                (F, Implies(left=f.right, right=f.left), w, "F_Iff_R")]),
)
