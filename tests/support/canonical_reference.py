"""A plain-Python rendering of the formula model's free variables and
canonical renumbering of bound variables, for comparison only: plain
recursion over the tree (a shared subtree is walked at every place it
occurs), the renaming copied at every quantifier, ids drawn from one counter
that skips the free variables' ids."""
from morvane.core import ast
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
)
from morvane.core.exceptions import InvalidFormulaError

SECOND_ORDER = ("ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc")


def free_variables_over(classes):
    """free_variables over the node classes that `classes` (a module)
    offers; kinds it lacks are left out."""
    def kinds(*names):
        return tuple(getattr(classes, n) for n in names if hasattr(classes, n))

    variable, constant, negation = kinds("Variable"), kinds("Constant"), kinds("Not")
    atoms, binary, quantifiers = kinds("FunctionApp", "PredicateApp", "Equality"), \
        kinds("And", "Or", "Implies", "Iff"), kinds("Forall", "Exists")

    def free_variables(node):
        fv = getattr(node, "_free_vars", None)
        if fv is not None:
            return set(fv)
        if isinstance(node, variable):
            return {node}
        if isinstance(node, constant):
            return set()
        if isinstance(node, atoms):
            return set(node._free_vars)
        if isinstance(node, negation):
            return free_variables(node.operand)
        if isinstance(node, binary):
            return free_variables(node.left) | free_variables(node.right)
        if isinstance(node, quantifiers):
            return {v for v in free_variables(node.body) if v != node.variable}
        if type(node).__name__ in SECOND_ORDER:
            return free_variables(node.body)
        raise InvalidFormulaError(f"Unsupported AST node type: {type(node)}")

    return free_variables


free_variables = free_variables_over(ast)


def canonicalize_bound_variables(formula):
    reserved = {v.id for v in free_variables(formula)}
    current = 0

    def next_id():
        nonlocal current
        while current in reserved:
            current += 1
        drawn = current
        current += 1
        return drawn

    def term(t, env):
        if isinstance(t, Variable):
            return env.get(t, t)
        if isinstance(t, Constant):
            return t
        if isinstance(t, FunctionApp):
            return FunctionApp(func=t.func, arity=t.arity, args=tuple(term(a, env) for a in t.args),
                               return_sort=t.return_sort)
        return t

    def formula_(f, env):
        if isinstance(f, PredicateApp):
            return PredicateApp(pred=f.pred, arity=f.arity, args=tuple(term(a, env) for a in f.args))
        if isinstance(f, Equality):
            left = term(f.left, env)
            return Equality(left=left, right=term(f.right, env))
        if isinstance(f, Not):
            return Not(operand=formula_(f.operand, env))
        for cls in (And, Or, Implies, Iff):
            if isinstance(f, cls):
                left = formula_(f.left, env)
                return cls(left=left, right=formula_(f.right, env))
        for cls in (Forall, Exists):
            if isinstance(f, cls):
                new_id = next_id()
                replacement = Variable(id=new_id, sort=f.variable.sort, kind=f.variable.kind)
                inner = dict(env)
                inner[f.variable] = replacement
                return cls(variable=replacement, body=formula_(f.body, inner))
        if type(f).__name__ in SECOND_ORDER:
            body = formula_(f.body, env)
            return type(f)(variable=f.variable, body=body)
        raise InvalidFormulaError(f"Unsupported Formula node: {type(f)}")

    return formula_(formula, {})
