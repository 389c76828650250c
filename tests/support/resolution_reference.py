"""The resolution module morvane.constructive.resolution written in plain
Python.

For comparison only: the tests run the same cases against it and against the
native module, and the benchmark measures the native prefixed search against
it.  It follows the algorithms step by step: every level of the refutation
search instantiates every remaining clause for the closure test and lists the
candidates of every open clause again, every unifier is listed before the
first is tried, and nothing is memoised.  It takes prefixes, prefix
unification, admissibility and the formula tree from the plain-Python
rendering of the matrix method (matrix_reference), and offers the same names
as the native module, so a test can take either.

The literals of a clause made by `clausify_prefixed` are visited in the order
in which it added them (the order of the leaves along the path), which the
clause's literal set carries along; other clauses are visited in their set's
own order.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Optional

from morvane.config import SolverConfig
from morvane.constructive.common import FALSUM, VERUM, _is_atomic, _is_falsum, _is_verum, normalize_formula
from morvane.core.ast import And, Constant, Forall, Iff, Implies, Not, Or, PredicateApp, Variable
from morvane.core.parser import to_string
from morvane.core.signature import Signature
from morvane.core.sorts import Ind
from morvane.prover.engine import TheoremProver

from matrix_reference import FormulaTree, Prefix, PrefixSubstitution, is_admissible, unify_prefixes

ARG_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _arg_error(name, expected, value):
    return TypeError(ARG_MESSAGE % (name, expected, type(value).__name__))


def _int_param(value, name):
    """Any number, cut toward zero; anything else is refused."""
    kind = type(value)
    if not any(hasattr(kind, m) for m in ("__index__", "__int__", "__float__")) or isinstance(value, complex):
        raise _arg_error(name, "int", value)
    return int(value)


def _float_param(value):
    """A double: any real number; a string or other value is refused as float() of the C API refuses it."""
    kind = type(value)
    if isinstance(value, str) or not any(hasattr(kind, m) for m in ("__float__", "__index__")):
        raise TypeError(f"must be real number, not {kind.__name__}")
    return float(value)


def _check_exact(value, name, expected_type, none_ok=False):
    if type(value) is expected_type or (none_ok and value is None):
        return
    raise _arg_error(name, expected_type.__name__, value)


def _expect_set(value):
    if value is not None and type(value) is not set:
        raise TypeError(f"Expected set, got {type(value).__name__}")
    return value


# ---------------------------------------------------------------------------
# Prefixed literals and clauses


@dataclass(frozen=True, slots=True)
class PrefixedLiteral:
    prefix: Any
    polarity: int
    atom: Any

    def negate(self):
        return PrefixedLiteral(self.prefix, 1 - self.polarity, self.atom)

    def substitute(self, subst):
        return PrefixedLiteral(subst.apply(self.prefix), self.polarity, self.atom)

    def variables(self):
        return _expect_set(self.prefix.variables())

    def constants(self):
        return _expect_set(self.prefix.constants())

    def to_string(self):
        text = "_bot" if _is_falsum(self.atom) else to_string(self.atom)
        return f"{text}^{self.polarity}:{self.prefix}"

    def __str__(self):
        return self.to_string()


class _PathLiterals(frozenset):
    """A clause's literal set that remembers the order in which they were added."""

    __slots__ = ("order",)


@dataclass(frozen=True, slots=True)
class PrefixedClause:
    literals: frozenset = field(default_factory=frozenset)

    def __len__(self):
        return len(self.literals)

    def is_empty(self):
        return len(self.literals) == 0

    def substitute(self, subst):
        return PrefixedClause(frozenset(lit.substitute(subst) for lit in self.literals))

    def variables(self):
        out = set()
        for lit in self.literals:
            out.update(lit.variables())
        return out

    def constants(self):
        out = set()
        for lit in self.literals:
            out.update(lit.constants())
        return out

    def to_string(self):
        if not self.literals:
            return "[]"
        return "[ " + ", ".join(sorted(lit.to_string() for lit in self.literals)) + " ]"

    def __str__(self):
        return self.to_string()


def _ordered(clause):
    order = getattr(clause.literals, "order", None)
    return list(order) if order is not None else list(clause.literals)


# ---------------------------------------------------------------------------
# Steps and results


@dataclass(frozen=True)
class PrefixedResolutionStep:
    id: str
    rule_name: str
    premise_ids: tuple
    clause: PrefixedClause
    substitution: PrefixSubstitution = field(default_factory=PrefixSubstitution)
    parent_literals: Optional[tuple] = None

    def to_dict(self):
        return {
            "id": self.id,
            "rule": self.rule_name,
            "premises": list(self.premise_ids),
            "clause": self.clause.to_string(),
            "substitution": self.substitution.to_dict(),
        }


@dataclass
class PrefixedResolutionProofResult:
    is_valid: bool
    target: Any
    premises: tuple
    steps: tuple
    empty_clause_id: Optional[str]
    substitution: PrefixSubstitution
    multiplicity: int

    def to_dict(self):
        return {
            "is_valid": self.is_valid,
            "target": to_string(self.target),
            "premises": [to_string(p) for p in self.premises],
            "multiplicity": self.multiplicity,
            "empty_clause_id": self.empty_clause_id,
            "substitution": self.substitution.to_dict(),
            "steps": [s.to_dict() for s in self.steps],
        }

    def to_string(self):
        lines = ["=== Prefixed Resolution Proof (IPC) ===", "Target: " + to_string(self.target)]
        if self.premises:
            lines.append("Premises: " + ", ".join(to_string(p) for p in self.premises))
        lines.append("Status: " + ("VALID (Intuitionistically Proven)" if self.is_valid else "UNPROVABLE"))
        lines.append(f"Multiplicity: {self.multiplicity}")
        if self.steps:
            lines.append("Derivation Steps:")
            for s in self.steps:
                tail = " from " + ", ".join(s.premise_ids) if s.premise_ids else ""
                lines.append(f"  [{s.id}] {s.clause.to_string()} ({s.rule_name}{tail})")
        if self.substitution.mapping:
            lines.append("Prefix Substitution:")
            for var, word in self.substitution.mapping.items():
                lines.append(f"  sigma({var.name}) = " + ".".join(s.name for s in word))
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


# ---------------------------------------------------------------------------
# Prefixed clausification


def clausify_prefixed(target, premises=None, multiplicity=1):
    multiplicity = _int_param(multiplicity, "multiplicity")
    goal = normalize_formula(target)
    hyps = [normalize_formula(p) for p in premises] if premises else []
    tree = FormulaTree(target=goal, premises=hyps, multiplicity=max(multiplicity, 1))
    clauses = []
    for path in tree.get_paths():
        order = []
        for pos in path:
            lit = PrefixedLiteral(prefix=pos.prefix, polarity=pos.polarity, atom=pos.formula)
            if lit not in order:
                order.append(lit)
        literals = _PathLiterals(order)
        literals.order = tuple(order)
        clauses.append(PrefixedClause(literals))
    return clauses, tree


# ---------------------------------------------------------------------------
# The prefixed resolution prover


def _closed(clause, subst):
    lits = list(clause.substitute(subst).literals)
    for lit in lits:
        if _is_falsum(lit.atom) and lit.polarity == 1:
            return True
    for i, l1 in enumerate(lits):
        for l2 in lits[i + 1:]:
            if l1.atom == l2.atom and l1.polarity != l2.polarity and l1.prefix == l2.prefix:
                return True
    return False


class PrefixedResolutionProver:
    def __init__(self, max_multiplicity=3, max_steps=1000):
        max_multiplicity = _int_param(max_multiplicity, "max_multiplicity")
        max_steps = _int_param(max_steps, "max_steps")
        self.max_multiplicity = max(1, max_multiplicity)
        self.max_steps = max(1, max_steps)

    def prove(self, target, premises=None):
        target = normalize_formula(target)
        premises = tuple(normalize_formula(p) for p in premises) if premises else ()
        for m in range(1, self.max_multiplicity + 1):
            clauses, tree = clausify_prefixed(target=target, premises=premises, multiplicity=m)
            if not clauses:
                continue
            result = self._search_refutation(target=target, premises=premises, initial_clauses=clauses, tree=tree,
                                             multiplicity=m)
            if result is not None:
                return result
        return None

    def _search_refutation(self, target, premises, initial_clauses, tree, multiplicity):
        multiplicity = _int_param(multiplicity, "multiplicity")
        _check_exact(premises, "premises", tuple)
        _check_exact(initial_clauses, "initial_clauses", list)

        def find_clause_candidates(clause):
            lits = _ordered(clause)
            out = []
            for i, li in enumerate(lits):
                for lj in lits[i + 1:]:
                    if li.atom == lj.atom and li.polarity != lj.polarity:
                        out.append((li, lj) if li.polarity == 1 else (lj, li))
            return out

        def backtrack(remaining, current_subst, accum_steps, step_counter):
            open_entries = [e for e in remaining if not _closed(e[0], current_subst)]
            if not open_entries:
                if not is_admissible(tree, current_subst):
                    return None
                final = PrefixedResolutionStep(id=f"s{step_counter + 1}", rule_name="empty_clause",
                                               premise_ids=tuple(s.id for s in accum_steps[-2:]),
                                               clause=PrefixedClause(), substitution=current_subst)
                return accum_steps + [final], final.id, current_subst
            open_entries.sort(key=lambda e: len(find_clause_candidates(e[0])))
            (clause, clause_id), rest = open_entries[0], open_entries[1:]
            candidates = find_clause_candidates(clause)
            if not candidates:
                return None
            n = step_counter
            for pos, neg in candidates:
                for tau in unify_prefixes(pos.prefix, neg.prefix, current_subst):
                    if not is_admissible(tree, tau):
                        continue
                    n += 1
                    step = PrefixedResolutionStep(id=f"s{n}", rule_name="resolution", premise_ids=(clause_id,),
                                                  clause=PrefixedClause(), substitution=tau,
                                                  parent_literals=(pos, neg))
                    found = backtrack(rest, tau, accum_steps + [step], n)
                    if found is not None:
                        return found
            return None

        steps = [PrefixedResolutionStep(id=f"init_{i}", rule_name="initial", premise_ids=(), clause=c,
                                        substitution=PrefixSubstitution())
                 for i, c in enumerate(initial_clauses, 1)]
        entries = [(c, f"init_{i}") for i, c in enumerate(initial_clauses, 1)]
        outcome = backtrack(entries, PrefixSubstitution(), steps, len(initial_clauses))
        if outcome is None:
            return None
        all_steps, final_id, subst = outcome
        return PrefixedResolutionProofResult(is_valid=True, target=target, premises=premises, steps=tuple(all_steps),
                                             empty_clause_id=final_id, substitution=subst, multiplicity=multiplicity)


# ---------------------------------------------------------------------------
# Binary resolution and factoring


def resolve_prefixed_clauses(c1, c2, subst=None, tree=None):
    start = PrefixSubstitution() if subst is None else subst.copy()
    results = []
    for l1 in c1.literals:
        for l2 in c2.literals:
            if not (l1.atom == l2.atom and l1.polarity != l2.polarity):
                continue
            for u in unify_prefixes(l1.prefix, l2.prefix, start):
                if tree is not None and not is_admissible(tree, u):
                    continue
                rest = {lit for lit in c1.literals if lit != l1} | {lit for lit in c2.literals if lit != l2}
                results.append((PrefixedClause(frozenset(lit.substitute(u) for lit in rest)), u, l1, l2))
    return results


def factor_prefixed_clause(clause, subst=None, tree=None):
    start = PrefixSubstitution() if subst is None else subst.copy()
    results = []
    lits = list(clause.literals)
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            l1, l2 = lits[i], lits[j]
            if not (l1.atom == l2.atom and l1.polarity == l2.polarity):
                continue
            for u in unify_prefixes(l1.prefix, l2.prefix, start):
                if tree is not None and not is_admissible(tree, u):
                    continue
                rest = [lit for lit in clause.literals if lit != l2]
                results.append((PrefixedClause(frozenset(lit.substitute(u) for lit in rest)), u, l1, l2))
    return results


# ---------------------------------------------------------------------------
# Relational translation, frame axioms, proposition names


def _R(s, t):
    return PredicateApp(pred="R", arity=2, args=(s, t))


def translate_ipc_to_fol(formula, world_term=None, var_counter=None):
    _check_exact(var_counter, "var_counter", list, none_ok=True)
    w = Constant(name="w0", sort=Ind) if world_term is None else world_term
    counter = [1] if var_counter is None else var_counter

    def draw():
        y = Variable(id=counter[0], sort=Ind)
        counter[0] += 1
        return y

    if _is_falsum(formula):
        return FALSUM
    if _is_verum(formula):
        return VERUM
    if isinstance(formula, PredicateApp):
        return PredicateApp(pred=formula.pred, arity=1, args=(w,))
    if _is_atomic(formula):
        return formula
    if isinstance(formula, Not):
        y = draw()
        r = _R(w, y)
        body = translate_ipc_to_fol(formula.operand, world_term=y, var_counter=counter)
        return Forall(variable=y, body=Implies(left=r, right=Not(operand=body)))
    if isinstance(formula, And):
        left = translate_ipc_to_fol(formula.left, world_term=w, var_counter=counter)
        return And(left=left, right=translate_ipc_to_fol(formula.right, world_term=w, var_counter=counter))
    if isinstance(formula, Or):
        left = translate_ipc_to_fol(formula.left, world_term=w, var_counter=counter)
        return Or(left=left, right=translate_ipc_to_fol(formula.right, world_term=w, var_counter=counter))
    if isinstance(formula, Implies):
        y = draw()
        r = _R(w, y)
        left = translate_ipc_to_fol(formula.left, world_term=y, var_counter=counter)
        right = translate_ipc_to_fol(formula.right, world_term=y, var_counter=counter)
        return Forall(variable=y, body=Implies(left=And(left=r, right=left), right=right))
    return translate_ipc_to_fol(normalize_formula(formula), world_term=w, var_counter=counter)


def get_frame_axioms(atomic_predicates):
    x, y, z = (Variable(id=i, sort=Ind) for i in (1, 2, 3))
    axioms = [Forall(variable=x, body=_R(x, x))]
    rxy, ryz, rxz = _R(x, y), _R(y, z), _R(x, z)
    axioms.append(Forall(variable=x, body=Forall(variable=y, body=Forall(
        variable=z, body=Implies(left=And(left=rxy, right=ryz), right=rxz)))))
    for p in sorted(set(atomic_predicates)):
        if p == "R" or p == "_bot" or p == "_top":
            continue
        px = PredicateApp(pred=p, arity=1, args=(x,))
        py = PredicateApp(pred=p, arity=1, args=(y,))
        axioms.append(Forall(variable=x, body=Forall(variable=y, body=Implies(
            left=And(left=px, right=rxy), right=py))))
    return axioms


def _extract_predicate_names(formula):
    if isinstance(formula, PredicateApp):
        return set() if formula.pred == "_bot" or formula.pred == "_top" else {formula.pred}
    if isinstance(formula, Not):
        return _extract_predicate_names(formula.operand)
    if isinstance(formula, (And, Or, Implies, Iff)):
        return _extract_predicate_names(formula.left) | _extract_predicate_names(formula.right)
    return set()


def _is_propositional(formula):
    """Built only of nullary atoms (falsum and verum among them) and connectives."""
    stack = [formula]
    while stack:
        f = stack.pop()
        if isinstance(f, PredicateApp):
            if f.arity != 0 or f.args:
                return False
        elif isinstance(f, Not):
            stack.append(f.operand)
        elif isinstance(f, (And, Or, Implies, Iff)):
            stack.extend((f.left, f.right))
        else:
            return False
    return True


@dataclass
class TranslationResolutionResult:
    is_valid: bool
    target_ipc: Any
    premises_ipc: tuple
    target_fol: Any
    premises_fol: tuple
    frame_axioms: tuple
    proof_dag: Any

    def to_dict(self):
        return {
            "is_valid": self.is_valid,
            "target_ipc": to_string(self.target_ipc),
            "premises_ipc": [to_string(p) for p in self.premises_ipc],
            "target_fol": to_string(self.target_fol),
            "premises_fol": [to_string(p) for p in self.premises_fol],
            "frame_axioms": [to_string(a) for a in self.frame_axioms],
            "has_proof_dag": self.proof_dag is not None,
        }

    def to_string(self):
        lines = ["=== Relational Translation Resolution Proof (IPC -> FOL) ===",
                 "Target (IPC): " + to_string(self.target_ipc)]
        if self.premises_ipc:
            lines.append("Premises (IPC): " + ", ".join(to_string(p) for p in self.premises_ipc))
        lines.append("Target (FOL): " + to_string(self.target_fol))
        lines.append("Status: " + ("VALID (Proven via FOL Superposition/Resolution)" if self.is_valid
                                   else "UNPROVABLE"))
        lines.append(f"Frame Axioms Count: {len(self.frame_axioms)}")
        if self.proof_dag is not None:
            lines.append(f"Reconstructed Proof Steps: {len(self.proof_dag.steps)}")
        return "\n".join(lines)

    def __str__(self):
        return self.to_string()


class TranslationResolutionProver:
    def __init__(self, max_steps=1000, timeout_sec=10.0):
        max_steps = _int_param(max_steps, "max_steps")
        timeout_sec = _float_param(timeout_sec)
        self.max_steps = max_steps if max_steps > 1 else 1
        self.timeout_sec = timeout_sec if timeout_sec > 0.1 else 0.1

    def prove(self, target, premises=None):
        target = normalize_formula(target)
        premises = tuple(normalize_formula(p) for p in premises) if premises else ()
        names = set()
        names |= _extract_predicate_names(target)
        for p in premises:
            names |= _extract_predicate_names(p)
        sig = Signature()
        sig.register_predicate("R", 2, (Ind, Ind))
        for name in names:
            sig.register_predicate(name, 1, (Ind,))
        sig.register_constant("w0", Ind)
        w0 = Constant(name="w0", sort=Ind)
        target_fol = translate_ipc_to_fol(target, world_term=w0, var_counter=[1])
        premises_fol = [translate_ipc_to_fol(p, world_term=w0, var_counter=[1]) for p in premises]
        frame = get_frame_axioms(sorted(names))
        engine_premises = frame + premises_fol
        config = SolverConfig(prover_max_steps=self.max_steps, prover_timeout_sec=self.timeout_sec)
        engine = TheoremProver(signature=sig, config=config)
        # The relational translation reads nothing but nullary atoms and
        # connectives: anything else would reach the engine untranslated or
        # stripped of its arguments, so it is not proved here.
        if not all(_is_propositional(f) for f in (target, *premises)):
            return None
        try:
            dag = engine.prove(target=target_fol, premises=engine_premises, max_steps=self.max_steps,
                               timeout_sec=self.timeout_sec)
            return TranslationResolutionResult(is_valid=True, target_ipc=target, premises_ipc=premises,
                                               target_fol=target_fol, premises_fol=tuple(engine_premises),
                                               frame_axioms=tuple(frame), proof_dag=dag)
        except Exception:
            return None


# ---------------------------------------------------------------------------
# The facade and the entry functions


class ConstructiveResolutionProver:
    def __init__(self, method="prefixed", max_multiplicity=3, max_steps=1000, timeout_sec=10.0):
        max_multiplicity = _int_param(max_multiplicity, "max_multiplicity")
        max_steps = _int_param(max_steps, "max_steps")
        timeout_sec = _float_param(timeout_sec)
        _check_exact(method, "method", str)
        self.method = method.lower()
        self.max_multiplicity = max_multiplicity if max_multiplicity > 1 else 1
        self.max_steps = max_steps if max_steps > 1 else 1
        self.timeout_sec = timeout_sec if timeout_sec > 0.1 else 0.1

    def _prefixed(self, target, premises):
        prover = PrefixedResolutionProver(max_multiplicity=self.max_multiplicity, max_steps=self.max_steps)
        return prover.prove(target=target, premises=premises)

    def _translation(self, target, premises):
        prover = TranslationResolutionProver(max_steps=self.max_steps, timeout_sec=self.timeout_sec)
        return prover.prove(target=target, premises=premises)

    def prove(self, target, premises=None):
        if self.method == "prefixed":
            return self._prefixed(target, premises)
        if self.method == "translation":
            return self._translation(target, premises)
        if self.method == "auto":
            result = self._prefixed(target, premises)
            if result is not None:
                return result
            return self._translation(target, premises)
        raise ValueError("Unknown constructive resolution method: " + self.method)


def prove_prefixed_resolution(formula, premises=None, max_multiplicity=3, max_steps=1000):
    max_multiplicity = _int_param(max_multiplicity, "max_multiplicity")
    max_steps = _int_param(max_steps, "max_steps")
    _check_exact(premises, "premises", list, none_ok=True)
    prover = PrefixedResolutionProver(max_multiplicity=max_multiplicity, max_steps=max_steps)
    return prover.prove(target=formula, premises=premises)


def prove_translation_resolution(formula, premises=None, max_steps=1000, timeout_sec=10.0):
    max_steps = _int_param(max_steps, "max_steps")
    timeout_sec = _float_param(timeout_sec)
    _check_exact(premises, "premises", list, none_ok=True)
    prover = TranslationResolutionProver(max_steps=max_steps, timeout_sec=timeout_sec)
    return prover.prove(target=formula, premises=premises)


def prove_resolution(formula, premises=None, method="prefixed", max_multiplicity=3, max_steps=1000,
                     timeout_sec=10.0):
    max_multiplicity = _int_param(max_multiplicity, "max_multiplicity")
    max_steps = _int_param(max_steps, "max_steps")
    timeout_sec = _float_param(timeout_sec)
    _check_exact(premises, "premises", list, none_ok=True)
    _check_exact(method, "method", str)
    prover = ConstructiveResolutionProver(method=method, max_multiplicity=max_multiplicity, max_steps=max_steps,
                                          timeout_sec=timeout_sec)
    return prover.prove(target=formula, premises=premises)


__all__ = [
    "PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
    "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause", "PrefixedResolutionProver",
    "prove_prefixed_resolution", "translate_ipc_to_fol", "get_frame_axioms", "TranslationResolutionResult",
    "TranslationResolutionProver", "prove_translation_resolution", "ConstructiveResolutionProver",
    "prove_resolution",
]
