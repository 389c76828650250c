"""Plain-Python rendering of the depth, size, free-variable and printing
visitors, with the same per-class table dispatch, over the native nodes."""
from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable,
)
from morvane.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred

_KINDS = [
    (Variable, "visit_variable"), (Constant, "visit_constant"), (FunctionApp, "visit_function_app"),
    (PredicateApp, "visit_predicate_app"), (Equality, "visit_equality"), (Not, "visit_not"),
    (And, "visit_and"), (Or, "visit_or"), (Implies, "visit_implies"), (Iff, "visit_iff"),
    (Forall, "visit_forall"), (Exists, "visit_exists"), (ForallPred, "visit_forall_pred"),
    (ExistsPred, "visit_exists_pred"), (ForallFunc, "visit_forall_func"),
    (ExistsFunc, "visit_exists_func"),
]


class ASTVisitor:
    _dispatch_table = {}

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls._dispatch_table = dict(_KINDS)

    def visit(self, node):
        name = self._dispatch_table.get(type(node))
        if name is None:
            raise TypeError(f"Unsupported AST node type: {type(node).__name__}")
        return getattr(self, name)(node)


class DepthVisitor(ASTVisitor):
    def visit_variable(self, node):
        return 1

    visit_constant = visit_variable

    def visit_function_app(self, node):
        if not node.args:
            return 1
        return int(1 + max(self.visit(a) for a in node.args))

    visit_predicate_app = visit_function_app

    def visit_equality(self, node):
        return int(1 + max(self.visit(node.right), self.visit(node.left)))

    visit_and = visit_or = visit_implies = visit_iff = visit_equality

    def visit_not(self, node):
        return int(1 + self.visit(node.operand))

    def visit_forall(self, node):
        return int(1 + self.visit(node.body))

    visit_exists = visit_forall_pred = visit_exists_pred = visit_forall_func = visit_exists_func = visit_forall


class SizeVisitor(ASTVisitor):
    def visit_variable(self, node):
        return 1

    visit_constant = visit_variable

    def visit_function_app(self, node):
        return int(1 + sum(self.visit(a) for a in node.args))

    visit_predicate_app = visit_function_app

    def visit_equality(self, node):
        return int(1 + self.visit(node.left) + self.visit(node.right))

    visit_and = visit_or = visit_implies = visit_iff = visit_equality

    def visit_not(self, node):
        return int(1 + self.visit(node.operand))

    def visit_forall(self, node):
        return int(1 + self.visit(node.variable) + self.visit(node.body))

    visit_exists = visit_forall

    def visit_forall_pred(self, node):
        return int(1 + self.visit(node.body))

    visit_exists_pred = visit_forall_func = visit_exists_func = visit_forall_pred


class FreeVariableCollector(ASTVisitor):
    def visit_variable(self, node):
        return {node}

    def visit_constant(self, node):
        return set()

    def visit_function_app(self, node):
        result = set()
        for a in node.args:
            result.update(self.visit(a))
        return result

    visit_predicate_app = visit_function_app

    def visit_equality(self, node):
        return self.visit(node.left) | self.visit(node.right)

    visit_and = visit_or = visit_implies = visit_iff = visit_equality

    def visit_not(self, node):
        return self.visit(node.operand)

    def visit_forall(self, node):
        return self.visit(node.body) - {node.variable}

    visit_exists = visit_forall

    def visit_forall_pred(self, node):
        return self.visit(node.body)

    visit_exists_pred = visit_forall_func = visit_exists_func = visit_forall_pred


def _symbol(sym):
    return sym.name if hasattr(sym, "name") else str(sym)


_BINARY = {And: ("&", "and", "\\land"), Or: ("|", "or", "\\lor"), Implies: ("=>", "=>", "\\implies"),
           Iff: ("<=>", "<=>", "\\iff")}


class ExportVisitor(ASTVisitor):
    def __init__(self, notation="infix"):
        self.notation = notation

    def visit_variable(self, node):
        return f"v_{{{node.id}}}" if self.notation == "latex" else f"v{node.id}"

    def visit_constant(self, node):
        return node.name

    def visit_function_app(self, node):
        sym = _symbol(node.func)
        if self.notation == "prefix":
            if not node.args:
                return sym
            return f"({sym} {' '.join(self.visit(a) for a in node.args)})"
        return f"{sym}({', '.join(self.visit(a) for a in node.args)})"

    def visit_predicate_app(self, node):
        sym = _symbol(node.pred)
        if not node.args:
            return sym
        if self.notation == "prefix":
            return f"({sym} {' '.join(self.visit(a) for a in node.args)})"
        return f"{sym}({', '.join(self.visit(a) for a in node.args)})"

    def visit_equality(self, node):
        left, right = self.visit(node.left), self.visit(node.right)
        return f"(= {left} {right})" if self.notation == "prefix" else f"{left} = {right}"

    def visit_not(self, node):
        operand = self.visit(node.operand)
        if self.notation == "prefix":
            return f"(not {operand})"
        sign = "\\neg " if self.notation == "latex" else "~"
        if isinstance(node.operand, (And, Or, Implies, Iff)):
            return f"{sign}({operand})"
        return f"{sign}{operand}"

    def _binary(self, node):
        left, right = self.visit(node.left), self.visit(node.right)
        infix, prefix, latex = _BINARY[type(node)]
        if self.notation == "prefix":
            return f"({prefix} {left} {right})"
        op = latex if self.notation == "latex" else infix
        return f"({left} {op} {right})"

    visit_and = visit_or = visit_implies = visit_iff = _binary

    def _quantifier(self, node, word):
        var, body = self.visit(node.variable), self.visit(node.body)
        sort = node.variable.sort.name
        if self.notation == "prefix":
            return f"({word} ({var} : {sort}) {body})"
        if self.notation == "latex":
            return f"\\{word} {var} : {sort}, {body}"
        return f"{word} {var} : {sort}, {body}"

    def visit_forall(self, node):
        return self._quantifier(node, "forall")

    def visit_exists(self, node):
        return self._quantifier(node, "exists")

    def _second_order(self, node, word, latex):
        body, name = self.visit(node.body), node.variable.name
        if self.notation == "prefix":
            return f"({word} ({name}) {body})"
        return f"{latex if self.notation == 'latex' else word} {name}, {body}"

    def visit_forall_pred(self, node):
        return self._second_order(node, "forall_pred", "\\forall")

    def visit_exists_pred(self, node):
        return self._second_order(node, "exists_pred", "\\exists")

    def visit_forall_func(self, node):
        return self._second_order(node, "forall_func", "\\forall")

    def visit_exists_func(self, node):
        return self._second_order(node, "exists_func", "\\exists")
