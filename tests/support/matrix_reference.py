"""The prefixed matrix method of morvane.constructive.prefix, .matrix and
.tessar written in plain Python.

For comparison only: the tests run the same cases against it and against the
native modules, and the benchmark measures the native prover against it.  It
follows the algorithms step by step: words and substitutions are rebuilt at
every step, every unifier is listed before the first is tried, the paths of
a tree are all built up front, and nothing is memoised.

It offers the same names as the three modules, so a test can take either.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Any, Optional

from morvane.core.ast import And, Implies, Or
from morvane.core.parser import to_string
from morvane.constructive.common import FALSUM, _is_atomic, _is_falsum, _is_verum, normalize_formula

ARG_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _arg_error(name, expected, value):
    return TypeError(ARG_MESSAGE % (name, expected, type(value).__name__))


def _check_list(value, name, none_ok=False):
    if type(value) is list or (none_ok and value is None):
        return
    raise _arg_error(name, "list", value)


def _int_param(value, name, minimum):
    """Any number, cut toward zero, raised to `minimum`; anything else is refused."""
    kind = type(value)
    is_number = any(hasattr(kind, m) for m in ("__index__", "__int__", "__float__"))
    if not is_number or isinstance(value, complex):
        raise _arg_error(name, "int", value)
    return max(int(value), minimum)


# ---------------------------------------------------------------------------
# Prefix symbols and words


@dataclass(frozen=True, slots=True)
class PrefixSymbol:
    name: str

    def __str__(self):
        return self.name


@dataclass(frozen=True, slots=True)
class PrefixConstant(PrefixSymbol):
    pass


@dataclass(frozen=True, slots=True)
class PrefixVariable(PrefixSymbol):
    pass


@dataclass(frozen=True)
class Prefix:
    symbols: tuple = ()

    def __post_init__(self):
        if not isinstance(self.symbols, tuple):
            object.__setattr__(self, "symbols", tuple(self.symbols))

    def __len__(self):
        return len(self.symbols)

    def __getitem__(self, idx):
        if isinstance(idx, slice):
            return Prefix(self.symbols[idx])
        return self.symbols[idx]

    def append(self, symbol):
        return Prefix(self.symbols + (symbol,))

    def variables(self):
        return {s for s in self.symbols if isinstance(s, PrefixVariable)}

    def constants(self):
        return {s for s in self.symbols if isinstance(s, PrefixConstant)}

    def to_string(self):
        if not self.symbols:
            return "eps"
        return ".".join(s.name for s in self.symbols)

    def __str__(self):
        return self.to_string()


# ---------------------------------------------------------------------------
# Prefix substitutions


@dataclass
class PrefixSubstitution:
    mapping: dict = field(default_factory=dict)

    def copy(self):
        return PrefixSubstitution(self.mapping.copy())

    def bind(self, var, term):
        if type(term) is not tuple:
            raise _arg_error("term", "tuple", term)
        new = {}
        for key, value in self.mapping.items():
            out = []
            for s in value:
                if s == var:
                    out.extend(term)
                else:
                    out.append(s)
            new[key] = tuple(out)
        new[var] = term
        return PrefixSubstitution(new)

    def get(self, var):
        value = self.mapping.get(var)
        if value is not None and type(value) is not tuple:
            raise TypeError(f"Expected tuple, got {type(value).__name__}")
        return value

    def apply(self, prefix):
        out = []
        for s in prefix.symbols:
            if isinstance(s, PrefixVariable) and s in self.mapping:
                out.extend(self.mapping[s])
            else:
                out.append(s)
        return Prefix(tuple(out))

    def to_dict(self):
        return {var.name: ".".join(s.name for s in word) for var, word in self.mapping.items()}


# ---------------------------------------------------------------------------
# Prefix unification


def unify_prefixes(p1, p2, subst=None):
    start = PrefixSubstitution() if subst is None else subst.copy()
    w1 = start.apply(p1).symbols
    w2 = start.apply(p2).symbols
    return _unify_words(w1, w2, start)


def _binding(subst, sym):
    """The word bound to `sym` in `subst`, or None when it is not a bound variable."""
    if isinstance(sym, PrefixVariable):
        return subst.get(sym)
    return None


def _instantiate(word, subst):
    out = []
    for s in word:
        b = _binding(subst, s)
        if b is None:
            out.append(s)
        else:
            out.extend(b)
    return tuple(out)


def _unify_words(w1, w2, current):
    while w1 and w2 and w1[0] == w2[0]:
        w1, w2 = w1[1:], w2[1:]
    if not w1 and not w2:
        return [current]
    if not w1:
        u = w2[0]
        if not isinstance(u, PrefixVariable):
            return []
        b = _binding(current, u)
        if b is not None:
            return _unify_words((), b + w2[1:], current)
        s = current.bind(u, ())
        return _unify_words((), _instantiate(w2[1:], s), s)
    if not w2:
        v = w1[0]
        if not isinstance(v, PrefixVariable):
            return []
        b = _binding(current, v)
        if b is not None:
            return _unify_words(b + w1[1:], (), current)
        s = current.bind(v, ())
        return _unify_words(_instantiate(w1[1:], s), (), s)
    v, u = w1[0], w2[0]
    if isinstance(v, PrefixConstant) and isinstance(u, PrefixConstant):
        return []
    if isinstance(v, PrefixVariable):
        b = _binding(current, v)
        if b is not None:
            return _unify_words(b + w1[1:], w2, current)
        s0 = current.bind(v, ())
        results = list(_unify_words(_instantiate(w1[1:], s0), w2, s0))
        for k in range(1, len(w2) + 1):
            piece = w2[:k]
            if v in piece:
                break
            sk = current.bind(v, piece)
            results.extend(_unify_words(_instantiate(w1[1:], sk), _instantiate(w2[k:], sk), sk))
        return results
    if isinstance(u, PrefixVariable):
        b = _binding(current, u)
        if b is not None:
            return _unify_words(w1, b + w2[1:], current)
        s0 = current.bind(u, ())
        results = list(_unify_words(w1, _instantiate(w2[1:], s0), s0))
        for k in range(1, len(w1) + 1):
            piece = w1[:k]
            if u in piece:
                break
            sk = current.bind(u, piece)
            results.extend(_unify_words(_instantiate(w1[k:], sk), _instantiate(w2[1:], sk), sk))
        return results
    return []


# ---------------------------------------------------------------------------
# Admissibility


def is_admissible(tree, subst):
    adj = {}
    for sym, children in tree.tree_order.items():
        adj[sym] = set(children)
    for var, word in subst.mapping.items():
        if var not in adj:
            adj[var] = set()
        for s in word:
            if s not in adj:
                adj[s] = set()
            if s != var:
                adj[s].add(var)
    visited = {node: 0 for node in adj}

    def _has_cycle(u):
        visited[u] = 1
        for v in adj.get(u, ()):
            if v not in visited:
                visited[v] = 0
            if visited[v] == 1:
                return True
            if visited[v] == 0 and _has_cycle(v):
                return True
        visited[u] = 2
        return False

    for node in list(adj):
        if visited[node] == 0 and _has_cycle(node):
            return False
    return True


# ---------------------------------------------------------------------------
# Positions, connections and the formula tree


class PositionType(str, enum.Enum):
    ALPHA = "ALPHA"
    BETA = "BETA"
    PHI = "PHI"
    PSI = "PSI"
    ATOM = "ATOM"


@dataclass
class Position:
    id: int
    formula: Any
    polarity: int
    pos_type: PositionType
    prefix: Prefix
    parent: Optional["Position"] = None
    children: tuple = ()
    symbol: Optional[PrefixSymbol] = None

    def is_leaf(self):
        return self.pos_type == PositionType.ATOM

    def to_string(self):
        text = "_bot" if _is_falsum(self.formula) else to_string(self.formula)
        return f"{text}^{self.polarity}:{self.prefix}"

    def __str__(self):
        return self.to_string()


class FormulaTree:
    def __init__(self, target, premises=None, multiplicity=1):
        multiplicity = _int_param(multiplicity, "multiplicity", -(1 << 62))
        _check_list(premises, "premises", none_ok=True)
        self.target = normalize_formula(target)
        self.premises = tuple(normalize_formula(p) for p in premises or ())
        self.multiplicity = multiplicity if multiplicity > 1 else 1
        self.positions = []
        self.leaves = []
        self.tree_order = {}
        self._counter = 0
        self._const_counter = 0
        self._var_counter = 0
        c0 = PrefixConstant("c0")
        self._add_tree_symbol(c0)
        initial = Prefix((c0,))
        if self.premises:
            tops = [self._decompose(p, polarity=1, prefix=initial, parent=None) for p in self.premises]
            tops.append(self._decompose(self.target, polarity=0, prefix=initial, parent=None))
            self._counter += 1
            self.root = Position(id=self._counter, formula=self.target, polarity=0,
                                 pos_type=PositionType.BETA, prefix=initial, children=tuple(tops),
                                 parent=None, symbol=None)
            self.positions.append(self.root)
        else:
            self.root = self._decompose(self.target, polarity=0, prefix=initial, parent=None)

    def _next_id(self):
        self._counter += 1
        return self._counter

    def _next_constant(self):
        self._const_counter += 1
        sym = PrefixConstant(f"c{self._const_counter}")
        self._add_tree_symbol(sym)
        return sym

    def _next_variable(self):
        self._var_counter += 1
        sym = PrefixVariable(f"V{self._var_counter}")
        self._add_tree_symbol(sym)
        return sym

    def _add_tree_symbol(self, sym):
        if sym not in self.tree_order:
            self.tree_order[sym] = set()

    def _add_order_edge(self, parent, child):
        self._add_tree_symbol(parent)
        self._add_tree_symbol(child)
        self.tree_order[parent].add(child)

    def _decompose(self, f, polarity, prefix, parent):
        pid = self._next_id()
        if _is_atomic(f):
            symbol = None
            if polarity == 1 and not _is_falsum(f) and not _is_verum(f):
                symbol = self._next_variable()
                if prefix.symbols:
                    self._add_order_edge(prefix.symbols[-1], symbol)
                prefix = prefix.append(symbol)
            pos = Position(pid, f, polarity, PositionType.ATOM, prefix, parent, symbol=symbol)
            self.positions.append(pos)
            self.leaves.append(pos)
            return pos
        if isinstance(f, (And, Or)):
            if isinstance(f, And):
                pos_type = PositionType.ALPHA if polarity == 0 else PositionType.BETA
            else:
                pos_type = PositionType.BETA if polarity == 0 else PositionType.ALPHA
            child_polarity = 0 if polarity == 0 else 1
            pos = Position(pid, f, polarity, pos_type, prefix, parent)
            left = self._decompose(f.left, polarity=child_polarity, prefix=prefix, parent=pos)
            right = self._decompose(f.right, polarity=child_polarity, prefix=prefix, parent=pos)
            pos.children = (left, right)
            self.positions.append(pos)
            return pos
        if isinstance(f, Implies):
            if polarity == 0:
                c = self._next_constant()
                if prefix.symbols:
                    self._add_order_edge(prefix.symbols[-1], c)
                new_prefix = prefix.append(c)
                pos = Position(pid, f, polarity, PositionType.PSI, new_prefix, parent, symbol=c)
                left = self._decompose(f.left, polarity=1, prefix=new_prefix, parent=pos)
                right = self._decompose(f.right, polarity=0, prefix=new_prefix, parent=pos)
                pos.children = (left, right)
                self.positions.append(pos)
                return pos
            pos = Position(pid, f, polarity, PositionType.PHI, prefix, parent)
            children = []
            for _ in range(self.multiplicity):
                v = self._next_variable()
                if prefix.symbols:
                    self._add_order_edge(prefix.symbols[-1], v)
                copy_prefix = prefix.append(v)
                children.append(self._decompose(f.left, polarity=0, prefix=copy_prefix, parent=pos))
                children.append(self._decompose(f.right, polarity=1, prefix=copy_prefix, parent=pos))
            pos.children = tuple(children)
            self.positions.append(pos)
            return pos
        pos = Position(pid, f, polarity, PositionType.ATOM, prefix, parent)
        self.positions.append(pos)
        self.leaves.append(pos)
        return pos

    def get_paths(self):
        def _collect(pos):
            if pos.is_leaf():
                return [[pos]]
            if pos.pos_type == PositionType.ALPHA:
                out = []
                for child in pos.children:
                    out.extend(_collect(child))
                return out or [[]]
            if pos.pos_type in (PositionType.BETA, PositionType.PSI):
                lists = [_collect(child) for child in pos.children]
                if not lists:
                    return [[]]
                acc = lists[0]
                for more in lists[1:]:
                    acc = [a + b for a in acc for b in more]
                return acc
            if pos.pos_type == PositionType.PHI:
                pairs = [(pos.children[i], pos.children[i + 1]) for i in range(0, len(pos.children) - 1, 2)]
                if not pairs:
                    return [[]]
                acc = [[]]
                for left, right in pairs:
                    branch = _collect(left) + _collect(right)
                    acc = [a + b for a in acc for b in branch]
                return acc
            return [[]]

        return _collect(self.root)


@dataclass(frozen=True)
class Connection:
    positive: Position
    negative: Position

    def to_string(self):
        return "{" + self.positive.to_string() + " <-> " + self.negative.to_string() + "}"

    def __str__(self):
        return self.to_string()


# ---------------------------------------------------------------------------
# The matrix prover


@dataclass
class TessarProofResult:
    is_valid: bool
    tree: FormulaTree
    connections: tuple
    substitution: PrefixSubstitution
    multiplicity: int

    def to_dict(self):
        return {
            "is_valid": self.is_valid,
            "target": to_string(self.tree.target),
            "premises": [to_string(p) for p in self.tree.premises],
            "multiplicity": self.multiplicity,
            "connections": [c.to_string() for c in self.connections],
            "substitution": self.substitution.to_dict(),
        }

    def to_string(self):
        lines = ["=== Tessar Matrix Proof (IPC) ===", "Target: " + to_string(self.tree.target)]
        if self.tree.premises:
            lines.append("Premises: " + ", ".join(to_string(p) for p in self.tree.premises))
        lines.append("Status: " + ("VALID (Intuitionistically Proven)" if self.is_valid else "UNPROVABLE"))
        lines.append(f"Multiplicity: {self.multiplicity}")
        if self.connections:
            lines.append("Spanning Connections:")
            for i, c in enumerate(self.connections, 1):
                lines.append(f"  [{i}] {c.to_string()}")
        if self.substitution.mapping:
            lines.append("Prefix Substitution:")
            for var, word in self.substitution.mapping.items():
                lines.append(f"  sigma({var.name}) = " + ".".join(s.name for s in word))
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


class TessarProver:
    max_multiplicity: int

    def __init__(self, max_multiplicity=3):
        self.max_multiplicity = _int_param(max_multiplicity, "max_multiplicity", 1)

    def prove(self, target, premises=None):
        _check_list(premises, "premises", none_ok=True)
        norm_target = normalize_formula(target)
        norm_premises = [normalize_formula(p) for p in premises or ()]
        for mult in range(1, self.max_multiplicity + 1):
            tree = FormulaTree(target=norm_target, premises=norm_premises, multiplicity=mult)
            paths = tree.get_paths()
            if not paths:
                continue
            mating = self._search_mating(tree=tree, remaining_paths=paths, current_connections=[],
                                         current_subst=PrefixSubstitution())
            if mating is not None:
                connections, subst = mating
                return TessarProofResult(is_valid=True, tree=tree, connections=tuple(connections),
                                         substitution=subst, multiplicity=mult)
        return None

    def _find_connections_in_path(self, path):
        _check_list(path, "path")
        out = []
        for i, p1 in enumerate(path):
            if _is_falsum(p1.formula) and p1.polarity == 1:
                dummy = Position(id=0, formula=FALSUM, polarity=0, pos_type=PositionType.ATOM, prefix=p1.prefix)
                out.append(Connection(positive=p1, negative=dummy))
            for j in range(i + 1, len(path)):
                p2 = path[j]
                if p1.formula == p2.formula and p1.polarity != p2.polarity:
                    pos, neg = (p1, p2) if p1.polarity == 1 else (p2, p1)
                    out.append(Connection(positive=pos, negative=neg))
        return out

    def _search_mating(self, tree, remaining_paths, current_connections, current_subst):
        _check_list(remaining_paths, "remaining_paths")
        _check_list(current_connections, "current_connections")
        unclosed = []
        for path in remaining_paths:
            closed = False
            for conn in current_connections:
                if conn.positive in path and conn.negative in path:
                    closed = True
                    break
            if not closed:
                unclosed.append(path)
        if not unclosed:
            return (current_connections, current_subst) if is_admissible(tree, current_subst) else None
        unclosed.sort(key=lambda p: len(self._find_connections_in_path(p)))
        selected, rest = unclosed[0], unclosed[1:]
        candidates = self._find_connections_in_path(selected)
        if not candidates:
            return None
        for conn in candidates:
            for unif in unify_prefixes(conn.positive.prefix, conn.negative.prefix, current_subst):
                if is_admissible(tree, unif):
                    found = self._search_mating(tree=tree, remaining_paths=rest,
                                                current_connections=current_connections + [conn],
                                                current_subst=unif)
                    if found is not None:
                        return found
        return None


def prove_tessar(formula, premises=None, max_multiplicity=3):
    return TessarProver(max_multiplicity=max_multiplicity).prove(target=formula, premises=premises)


class SearchTooLong(Exception):
    """The bounded search gave up."""


class BoundedTessarProver(TessarProver):
    """The same search, giving up after `steps` levels (the plain
    backtracking runs for minutes on a few small formulas)."""

    def __init__(self, max_multiplicity=3, steps=20_000):
        super().__init__(max_multiplicity)
        self.steps = steps

    def _search_mating(self, tree, remaining_paths, current_connections, current_subst):
        self.steps -= 1
        if self.steps < 0:
            raise SearchTooLong
        return super()._search_mating(tree, remaining_paths, current_connections, current_subst)


def count_paths(tree):
    """The number of paths `tree.get_paths()` would list, without listing them."""

    def count(pos):
        t = pos.pos_type
        if t == PositionType.ATOM:
            return 1
        if t == PositionType.ALPHA:
            return sum(count(c) for c in pos.children) or 1
        if t in (PositionType.BETA, PositionType.PSI):
            n = 1
            for c in pos.children:
                n *= count(c)
            return n
        if t == PositionType.PHI:
            n = 1
            ch = pos.children
            for i in range(0, len(ch) - 1, 2):
                n *= count(ch[i]) + count(ch[i + 1])
            return n
        return 1

    return count(tree.root)
