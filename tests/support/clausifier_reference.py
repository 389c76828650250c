"""The clausal pipeline of morvane.prover.clausifier written in plain Python.

For comparison only: the tests run their cases against the module and this
rendering alike, and the benchmark measures the module against it.  Every
step is a plain recursion that builds new nodes at every level, as the
algorithms are written; nothing is cached or shared.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from itertools import count

from morvane.core.ast import (
    And, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable, Constant,
    bound_variables, free_variables,
)

from substitutions_reference import substitute_formula

_skolem_constant_counter = count()
_skolem_function_counter = count()


def reset_skolem_counters():
    global _skolem_constant_counter, _skolem_function_counter
    _skolem_constant_counter = count()
    _skolem_function_counter = count()


def _check_subst(subst):
    if type(subst) is not dict:
        raise TypeError(f"Argument 'subst' has incorrect type (expected dict, got {type(subst).__name__})")


@dataclass(frozen=True, slots=True)
class Literal:
    atom: object
    positive: bool = True
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: frozenset = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash_cache", hash((self.__class__, self.atom, self.positive)))
        object.__setattr__(self, "_free_vars", frozenset(free_variables(self.atom)))

    def __hash__(self):
        return self._hash_cache

    def negate(self):
        return Literal(atom=self.atom, positive=not self.positive)

    def free_variables(self):
        return set(self._free_vars)

    def substitute(self, subst):
        _check_subst(subst)
        if not subst:
            return self
        new_atom = substitute_formula(self.atom, subst)
        assert isinstance(new_atom, (PredicateApp, Equality))
        return Literal(atom=new_atom, positive=self.positive)

    def to_string(self):
        if isinstance(self.atom, Equality):
            sign = " = " if self.positive else " \u2260 "
            return f"{self.atom.left}{sign}{self.atom.right}"
        return f"{self.atom}" if self.positive else f"\u00ac{self.atom}"

    def __str__(self):
        return self.to_string()


@dataclass(frozen=True, slots=True)
class Clause:
    literals: frozenset = field(default_factory=frozenset)
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _is_tautology: bool = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: frozenset = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash_cache", hash((self.__class__, self.literals)))
        positives = {lit.atom for lit in self.literals if lit.positive}
        negatives = {lit.atom for lit in self.literals if not lit.positive}
        object.__setattr__(self, "_is_tautology", bool(positives & negatives))
        fv = set()
        for lit in self.literals:
            fv |= lit._free_vars
        object.__setattr__(self, "_free_vars", frozenset(fv))

    def __hash__(self):
        return self._hash_cache

    @property
    def is_empty(self):
        return len(self.literals) == 0

    @property
    def is_tautology(self):
        return self._is_tautology

    @property
    def is_unit(self):
        return len(self.literals) == 1

    def free_variables(self):
        return set(self._free_vars)

    def substitute(self, subst):
        _check_subst(subst)
        if not subst:
            return self
        return Clause(frozenset(lit.substitute(subst) for lit in self.literals))

    def to_string(self):
        if not self.literals:
            return "\u25a1"
        return " \u2228 ".join(sorted(lit.to_string() for lit in self.literals))

    def __str__(self):
        return self.to_string()


def eliminate_implications(formula):
    if isinstance(formula, (PredicateApp, Equality)):
        return formula
    if isinstance(formula, Not):
        return Not(operand=eliminate_implications(formula.operand))
    if isinstance(formula, Implies):
        a = eliminate_implications(formula.left)
        b = eliminate_implications(formula.right)
        return Or(left=Not(operand=a), right=b)
    if isinstance(formula, Iff):
        a = eliminate_implications(formula.left)
        b = eliminate_implications(formula.right)
        imp1 = Or(left=Not(operand=a), right=b)
        imp2 = Or(left=Not(operand=b), right=a)
        return And(left=imp1, right=imp2)
    if isinstance(formula, And):
        return And(left=eliminate_implications(formula.left), right=eliminate_implications(formula.right))
    if isinstance(formula, Or):
        return Or(left=eliminate_implications(formula.left), right=eliminate_implications(formula.right))
    if isinstance(formula, Forall):
        return Forall(variable=formula.variable, body=eliminate_implications(formula.body))
    if isinstance(formula, Exists):
        return Exists(variable=formula.variable, body=eliminate_implications(formula.body))
    raise ValueError(f"Unsupported formula node: {type(formula)}")


def to_nnf(formula):
    if isinstance(formula, (PredicateApp, Equality)):
        return formula
    if isinstance(formula, Not):
        op = formula.operand
        if isinstance(op, Not):
            return to_nnf(op.operand)
        if isinstance(op, And):
            return Or(left=to_nnf(Not(op.left)), right=to_nnf(Not(op.right)))
        if isinstance(op, Or):
            return And(left=to_nnf(Not(op.left)), right=to_nnf(Not(op.right)))
        if isinstance(op, Forall):
            return Exists(variable=op.variable, body=to_nnf(Not(op.body)))
        if isinstance(op, Exists):
            return Forall(variable=op.variable, body=to_nnf(Not(op.body)))
        if isinstance(op, (Implies, Iff)):
            return to_nnf(Not(eliminate_implications(op)))
        if isinstance(op, (PredicateApp, Equality)):
            return formula
        raise ValueError(f"Unsupported negated formula operand: {type(op)}")
    if isinstance(formula, And):
        return And(left=to_nnf(formula.left), right=to_nnf(formula.right))
    if isinstance(formula, Or):
        return Or(left=to_nnf(formula.left), right=to_nnf(formula.right))
    if isinstance(formula, Forall):
        return Forall(variable=formula.variable, body=to_nnf(formula.body))
    if isinstance(formula, Exists):
        return Exists(variable=formula.variable, body=to_nnf(formula.body))
    if isinstance(formula, (Implies, Iff)):
        return to_nnf(eliminate_implications(formula))
    raise ValueError(f"Unsupported formula node: {type(formula)}")


def standardize_variables(formula):
    all_vars = free_variables(formula) | bound_variables(formula)
    max_id = max((v.id for v in all_vars), default=0)
    counter = count(max_id + 1)

    def _std(f, env):
        if isinstance(f, (PredicateApp, Equality)):
            return f if not env else substitute_formula(f, env)
        if isinstance(f, Not):
            return Not(operand=_std(f.operand, env))
        for cls in (And, Or, Implies, Iff):
            if isinstance(f, cls):
                return cls(left=_std(f.left, env), right=_std(f.right, env))
        for cls in (Forall, Exists):
            if isinstance(f, cls):
                new_var = Variable(id=next(counter), sort=f.variable.sort, kind=f.variable.kind)
                new_env = dict(env)
                new_env[f.variable] = new_var
                return cls(variable=new_var, body=_std(f.body, new_env))
        raise ValueError(f"Unsupported formula: {type(f)}")

    return _std(formula, {})


def skolemize(formula, signature=None):
    def _sk(f, outer_universals):
        if isinstance(f, (PredicateApp, Equality)):
            return f
        if isinstance(f, Not):
            return Not(operand=_sk(f.operand, outer_universals))
        if isinstance(f, And):
            return And(left=_sk(f.left, outer_universals), right=_sk(f.right, outer_universals))
        if isinstance(f, Or):
            return Or(left=_sk(f.left, outer_universals), right=_sk(f.right, outer_universals))
        if isinstance(f, Forall):
            return Forall(variable=f.variable, body=_sk(f.body, outer_universals + [f.variable]))
        if isinstance(f, Exists):
            x = f.variable
            if outer_universals:
                n = next(_skolem_function_counter)
                name = f"sk_f{n}"
                arg_sorts = [v.sort for v in outer_universals]
                term = FunctionApp(func=name, arity=len(outer_universals), args=tuple(outer_universals),
                                   return_sort=x.sort)
                if signature is not None:
                    try:
                        signature.register_function(name, len(outer_universals), tuple(arg_sorts), x.sort)
                    except Exception:
                        pass
            else:
                n = next(_skolem_constant_counter)
                name = f"sk_c{n}"
                term = Constant(name=name, sort=x.sort)
                if signature is not None:
                    try:
                        signature.register_constant(name, x.sort)
                    except Exception:
                        pass
            body = substitute_formula(f.body, {x: term})
            return _sk(body, outer_universals)
        raise ValueError(f"Unsupported formula in skolemization: {type(f)}")

    return _sk(formula, [])


def drop_universals(formula):
    if isinstance(formula, Forall):
        return drop_universals(formula.body)
    if isinstance(formula, Exists):
        return Exists(variable=formula.variable, body=drop_universals(formula.body))
    if isinstance(formula, (PredicateApp, Equality)):
        return formula
    if isinstance(formula, Not):
        return Not(operand=drop_universals(formula.operand))
    if isinstance(formula, And):
        return And(left=drop_universals(formula.left), right=drop_universals(formula.right))
    if isinstance(formula, Or):
        return Or(left=drop_universals(formula.left), right=drop_universals(formula.right))
    raise ValueError(f"Unsupported formula: {type(formula)}")


def distribute_cnf(formula):
    if isinstance(formula, (PredicateApp, Equality)):
        return formula
    if isinstance(formula, Not):
        return formula
    if isinstance(formula, And):
        return And(left=distribute_cnf(formula.left), right=distribute_cnf(formula.right))
    if isinstance(formula, Or):
        left = distribute_cnf(formula.left)
        right = distribute_cnf(formula.right)
        if isinstance(left, And):
            return distribute_cnf(And(left=Or(left=left.left, right=right), right=Or(left=left.right, right=right)))
        if isinstance(right, And):
            return distribute_cnf(And(left=Or(left=left, right=right.left), right=Or(left=left, right=right.right)))
        return Or(left=left, right=right)
    raise ValueError(f"Unsupported formula in CNF distribution: {type(formula)}")


def formula_to_clauses(formula):
    def _collect_and(f, out):
        if isinstance(f, And):
            _collect_and(f.left, out)
            _collect_and(f.right, out)
        else:
            out.append(f)

    def _collect_or(f, lits):
        if isinstance(f, Or):
            _collect_or(f.left, lits)
            _collect_or(f.right, lits)
        elif isinstance(f, Not):
            assert isinstance(f.operand, (PredicateApp, Equality))
            lits.add(Literal(atom=f.operand, positive=False))
        elif isinstance(f, (PredicateApp, Equality)):
            lits.add(Literal(atom=f, positive=True))
        else:
            raise ValueError(f"Unexpected formula inside clause: {type(f)}")

    conjuncts = []
    _collect_and(formula, conjuncts)
    clauses = []
    for conjunct in conjuncts:
        lits = set()
        _collect_or(conjunct, lits)
        clause = Clause(frozenset(lits))
        if not clause.is_tautology:
            clauses.append(clause)
    return clauses


def to_cnf(formula, signature=None):
    f = eliminate_implications(formula)
    f = to_nnf(f)
    f = standardize_variables(f)
    f = skolemize(f, signature=signature)
    f = drop_universals(f)
    f = distribute_cnf(f)
    return formula_to_clauses(f)


def negate_and_clausify(formula, signature=None):
    return to_cnf(Not(formula), signature=signature)
