"""Plain-Python rendering of morvane.core.substitutions.

The same algorithms as the module, handler by handler, written out in
Python: the tests run their cases against both, and the benchmark measures
the module against this rendering.  It is not part of the package.
"""
from typing import Dict, Set

from morvane.core.ast import (
    Constant, Equality, Exists, Forall, Formula, FunctionApp, PredicateApp, Term, Variable,
    bound_variables, free_variables,
)
from morvane.core.exceptions import SortMismatchError, UnificationError
from morvane.core.sorts import is_compatible, sort_of_term
from morvane.core.visitors import ASTTransformer


_OCCURS_TERM_TEXT = 65_536


def _check_type(value, expected, name, none_ok=False):
    if type(value) is expected or (none_ok and value is None):
        return
    raise TypeError(f"Argument '{name}' has incorrect type "
                    f"(expected {expected.__name__}, got {type(value).__name__})")


class SubstitutionTransformer(ASTTransformer):
    """Capture-avoiding substitution of terms for free variables."""

    mapping: Dict[Variable, Term]
    scope_bound_vars: Set[Variable]

    def __init__(self, mapping):
        _check_type(mapping, dict, "mapping")
        super().__init__()
        self.mapping = mapping
        self.scope_bound_vars = set()

    def visit_variable(self, node):
        if node in self.mapping:
            return self.mapping[node]
        return node

    def visit_constant(self, node):
        return node

    def visit_function_app(self, node):
        args = tuple(self.visit(arg) for arg in node.args)
        return FunctionApp(func=node.func, arity=node.arity, args=args, return_sort=node.return_sort)

    def visit_predicate_app(self, node):
        args = tuple(self.visit(arg) for arg in node.args)
        return PredicateApp(pred=node.pred, arity=node.arity, args=args)

    def visit_equality(self, node):
        left = self.visit(node.left)
        right = self.visit(node.right)
        assert isinstance(left, Term) and isinstance(right, Term)
        return Equality(left=left, right=right)

    def visit_forall(self, node):
        return self._handle_quantifier(node.variable, node.body, Forall)

    def visit_exists(self, node):
        return self._handle_quantifier(node.variable, node.body, Exists)

    def _handle_quantifier(self, bound_var, body, constructor):
        taken = bound_var in self.mapping
        if taken:
            old_mapping_val = self.mapping.pop(bound_var)
        try:
            body_free_vars = free_variables(body)
            relevant = [self.mapping[v] for v in body_free_vars if v in self.mapping]
            replacement_free_vars = set()
            for replacement in relevant:
                replacement_free_vars |= free_variables(replacement)
            if bound_var in replacement_free_vars:
                forbidden = (body_free_vars | replacement_free_vars | bound_variables(body)
                             | self.scope_bound_vars | set(self.mapping.keys()))
                fresh_var = self._generate_fresh_variable(base_var=bound_var, forbidden=forbidden)
                body = self._rename_bound_variable(body, bound_var, fresh_var)
                target_var = fresh_var
            else:
                target_var = bound_var
            added = target_var not in self.scope_bound_vars
            if added:
                self.scope_bound_vars.add(target_var)
            try:
                res_body = self.visit(body)
            finally:
                if added:
                    self.scope_bound_vars.discard(target_var)
            assert isinstance(res_body, Formula)
        finally:
            if taken:
                self.mapping[bound_var] = old_mapping_val
        return constructor(target_var, res_body)

    def _generate_fresh_variable(self, base_var, forbidden):
        _check_type(forbidden, set, "forbidden")
        forbidden_ids = {v.id for v in forbidden}
        new_id = base_var.id
        while new_id in forbidden_ids:
            new_id += 1
        return Variable(id=new_id, sort=base_var.sort, kind=base_var.kind)

    def _rename_bound_variable(self, formula, old_var, new_var):
        renamer = SubstitutionTransformer({old_var: new_var})
        res = renamer.visit(formula)
        assert isinstance(res, Formula)
        return res


def _validate_mapping_sorts(mapping):
    _check_type(mapping, dict, "mapping")
    for variable, term in mapping.items():
        term_sort = sort_of_term(term)
        if not is_compatible(variable.sort, term_sort):
            raise SortMismatchError(
                f"Sort mismatch in substitution: variable v{variable.id} has sort {variable.sort}, "
                f"but replacement term has sort {term_sort}.",
                expected_sort=variable.sort, actual_sort=term_sort)


def _substitute(node, mapping, kind):
    _check_type(mapping, dict, "mapping")
    _validate_mapping_sorts(mapping)
    if not mapping:
        return node
    result = SubstitutionTransformer(mapping).visit(node)
    assert isinstance(result, kind)
    return result


def substitute_term(term, mapping):
    return _substitute(term, mapping, Term)


def substitute_formula(formula, mapping):
    return _substitute(formula, mapping, Formula)


def apply_substitution(subst, term):
    _check_type(subst, dict, "subst")
    return substitute_term(term, subst)


def compose_substitutions(s1, s2):
    _check_type(s1, dict, "s1")
    _check_type(s2, dict, "s2")
    _validate_mapping_sorts(s1)
    _validate_mapping_sorts(s2)
    result = {}
    for x, t in s2.items():
        t_applied = substitute_term(t, s1)
        if t_applied != x:
            result[x] = t_applied
    for y, u in s1.items():
        if y not in s2 and u != y:
            result[y] = u
    return result


def _deref(t, s):
    """Follows bindings from variable to variable.  A variable bound to itself
    ends the chain; a longer cycle is an error (a chain without one passes
    each key at most once)."""
    start, steps = t, 0
    while isinstance(t, Variable) and t in s:
        bound = s[t]
        if bound == t:
            return t
        steps += 1
        if steps > len(s):
            raise UnificationError(
                f"Cyclic substitution: resolving variable v{start.id} runs into a cycle")
        t = bound
    return t


def unify_terms(t1, t2, subst=None):
    _check_type(subst, dict, "subst", none_ok=True)
    s = {} if subst is None else dict(subst)
    t1 = _deref(t1, s)
    t2 = _deref(t2, s)
    if t1 == t2:
        return s
    if isinstance(t1, Variable):
        t2 = substitute_term(t2, s)
        if t1 in free_variables(t2):
            text = f"{t2}"
            if len(text) > _OCCURS_TERM_TEXT:  # the message quotes a long term's head
                text = f"{text[:_OCCURS_TERM_TEXT]}... (cut after {_OCCURS_TERM_TEXT} of {len(text)} characters)"
            raise UnificationError(f"Occur-check failed: variable v{t1.id} occurs in {text}")
        t2_sort = sort_of_term(t2)
        if not is_compatible(t1.sort, t2_sort):
            raise SortMismatchError(
                f"Sort mismatch unifying v{t1.id} ({t1.sort}) with term ({t2_sort})",
                expected_sort=t1.sort, actual_sort=t2_sort)
        s[t1] = t2
        for k, v in list(s.items()):
            if k != t1:
                s[k] = substitute_term(v, {t1: t2})
        return s
    if isinstance(t2, Variable):
        return unify_terms(t2, t1, s)
    if isinstance(t1, Constant) and isinstance(t2, Constant):
        if t1.name != t2.name:
            raise UnificationError(f"Constant mismatch: '{t1.name}' vs '{t2.name}'")
        if not is_compatible(t1.sort, t2.sort):
            raise SortMismatchError(
                f"Sort mismatch unifying constant '{t1.name}' ({t1.sort}) with ({t2.sort})",
                expected_sort=t1.sort, actual_sort=t2.sort)
        return s
    if isinstance(t1, FunctionApp) and isinstance(t2, FunctionApp):
        if t1.func != t2.func or t1.arity != t2.arity:
            raise UnificationError(
                f"Function symbol/arity mismatch: '{t1.func}/{t1.arity}' vs '{t2.func}/{t2.arity}'")
        if not is_compatible(t1.return_sort, t2.return_sort):
            raise SortMismatchError(
                f"Return sort mismatch in function unification: {t1.return_sort} vs {t2.return_sort}",
                expected_sort=t1.return_sort, actual_sort=t2.return_sort)
        current = s
        for i in range(len(t1.args)):
            current = unify_terms(t1.args[i], t2.args[i], current)
        return current
    raise UnificationError(
        f"Cannot unify incompatible term structures: {type(t1).__name__} and {type(t2).__name__}")


def unify_formulas(f1, f2):
    if isinstance(f1, PredicateApp) and isinstance(f2, PredicateApp):
        if f1.pred != f2.pred or f1.arity != f2.arity:
            raise UnificationError(
                f"Predicate symbol/arity mismatch: '{f1.pred}/{f1.arity}' vs '{f2.pred}/{f2.arity}'")
        s = {}
        for i in range(len(f1.args)):
            s = unify_terms(f1.args[i], f2.args[i], s)
        return s
    if isinstance(f1, Equality) and isinstance(f2, Equality):
        s = unify_terms(f1.left, f2.left)
        return unify_terms(f1.right, f2.right, s)
    raise UnificationError("Unification is strictly restricted to first-order atomic formulas.")
