"""Values that Python code hands back to the native modules: what a replaced
printer returns, an overridden text method, a mapping's items, the keys of a
signature's tables, an attribute of a tree.  A value of the wrong type or
shape raises an ordinary exception (TypeError naming what was expected,
ValueError for items that do not unpack as pairs, the caller's own
exception as it is); the interpreter never crashes and no value is read as
if it were of another type.

The cases are plain tests: before these values were checked, several of them
ended the interpreter (SIGSEGV, "free(): invalid pointer") or read garbage.
"""
import dataclasses

import pytest

import morvane.constructive.resolution as resolution
import morvane.constructive.tableau as tableau
import morvane.constructive.tessar as tessar
import morvane.constructive.tornel as tornel
from morvane.constructive.matrix import FormulaTree
from morvane.constructive.prefix import (Prefix, PrefixConstant, PrefixSubstitution, PrefixVariable,
                                         is_admissible, unify_prefixes)
from morvane.core.ast import Constant, Forall, Formula, FunctionApp, Implies, PredicateApp, Variable, free_variables
from morvane.core.signature import Signature
from morvane.core.sorts import FunctionSort, Ind, ParameterizedSort, PrimitiveSort
from morvane.core.substitutions import unify_terms
from morvane.core.visitors import ASTTransformer, SubstitutionTransformer
from morvane.sol.ast_ext import PredicateVariable

P = PredicateApp("p", 0, ())
P_IMPLIES_P = Implies(P, P)
# An atom the printer prints as None: a predicate variable without a name.
UNNAMED = PredicateApp(PredicateVariable(None, 0, None), 0, ())
V1 = PrefixVariable("V1")
C0 = PrefixConstant("c0")


def literal():
    return resolution.PrefixedLiteral(Prefix((C0,)), 1, P)


class TextIs:
    """An object whose to_string() returns `value`."""

    def __init__(self, value):
        self.value = value

    def to_string(self):
        return self.value


class OddItems(dict):
    """A dictionary whose items() yield 1-tuples (copies stay odd)."""

    def items(self):
        return [(key,) for key in self.keys()]

    def copy(self):
        return OddItems(self)


def odd_substitution():
    return PrefixSubstitution(OddItems({V1: ()}))


class OddTree:
    tree_order = OddItems({C0: set()})


# --- a replaced printer --------------------------------------------------------------

WRONG_TEXTS = [((), "tuple"), ((1,), "tuple"), (b"x", "bytes"), (0, "int"), (None, "NoneType")]

RENDERINGS = {
    "PrefixedLiteral.to_string": lambda: literal().to_string(),
    "PrefixedClause.to_string": lambda: resolution.PrefixedClause(frozenset({literal()})).to_string(),
    "PrefixedResolutionProofResult.to_string": lambda: resolution.prove_prefixed_resolution(P_IMPLIES_P).to_string(),
    "TranslationResolutionResult.to_string": lambda: resolution.prove_translation_resolution(P_IMPLIES_P).to_string(),
}


@pytest.mark.parametrize("rendering", list(RENDERINGS))
@pytest.mark.parametrize("value, type_name", WRONG_TEXTS)
def test_a_replaced_printer_must_return_text(monkeypatch, rendering, value, type_name):
    monkeypatch.setattr(resolution, "to_string", lambda formula: value)
    with pytest.raises(TypeError, match=rf"^expected str from to_string, got {type_name}$"):
        RENDERINGS[rendering]()


def test_the_dictionaries_hold_what_a_replaced_printer_returns(monkeypatch):
    monkeypatch.setattr(resolution, "to_string", lambda formula: b"x")
    # (clause texts are made of literal texts, which need text)
    result = dataclasses.replace(resolution.prove_prefixed_resolution(P_IMPLIES_P), steps=())
    assert result.to_dict()["target"] == b"x"
    assert resolution.prove_translation_resolution(P_IMPLIES_P).to_dict()["target_fol"] == b"x"


# --- values handed back by Python code, table of cases -------------------------------

def resolution_step_clause():
    result = resolution.prove_prefixed_resolution(P_IMPLIES_P)
    step = dataclasses.replace(result.steps[0], clause=TextIs(5))
    return dataclasses.replace(result, steps=(step,)).to_string


def tessar_connection():
    result = tessar.prove_tessar(P_IMPLIES_P)
    return dataclasses.replace(result, connections=(TextIs(b"x"),)).to_string


def tessar_leaves(monkeypatch):
    # A data descriptor on the class stands before the tree's own attribute.
    monkeypatch.setattr(FormulaTree, "leaves", property(lambda self: [], lambda self, value: None), raising=False)
    return lambda: tessar.prove_tessar(P_IMPLIES_P)


def signature_with(table, key):
    sig = Signature()
    getattr(sig, table)[key] = (Ind,)
    return lambda: "Q" in sig


def signature_constant_raising():
    class Name:
        def __hash__(self):
            return hash("Q")

        def __eq__(self, other):
            raise KeyError("own error")

    sig = Signature()
    sig.register_constant(Name(), Ind)
    return lambda: "Q" in sig


class StepByStep(tableau.TableauProver):
    def _expand_branch(self, state, node, depth):
        return super()._expand_branch(state, node, depth)


def tornel_sequent_text():
    tree = tornel.prove_tornel(P_IMPLIES_P)

    class Odd(tornel.Sequent):
        def to_string(self, notation="infix"):
            return 5

    root = dataclasses.replace(tree.root, sequent=Odd(tree.root.sequent.antecedents, tree.root.sequent.succedent))
    return tornel.TornelProofTree(root).to_latex


def tableau_node_text():
    result = tableau.prove_tableau(P_IMPLIES_P)

    class Odd(tableau.TableauNode):
        def to_string(self, prefix="", is_last=True):
            return 5

    kid = result.tree.root.children[0]
    result.tree.root.children[0] = Odd(**{f.name: getattr(kid, f.name) for f in dataclasses.fields(kid)})
    return result.tree.to_string


def transformer_mapping(items):
    class Mapping(dict):
        def items(self):
            return items

    x, y = Variable(0), Variable(1)
    transformer = SubstitutionTransformer({})
    transformer.mapping = Mapping({y: x})
    return lambda: transformer.visit(Forall(x, PredicateApp("P", 1, (y,))))


def free_variables_failing_len():
    class Failing(set):
        def __len__(self):
            raise KeyError("own error")

    class Odd(Formula):
        _free_vars = property(lambda self: Failing({Variable(0)}))

    return free_variables(Odd())


CASES = [
    # (module, how the value is replaced, call, exception, message)
    ("resolution", "a step's clause to_string returns int", lambda mp: resolution_step_clause(),
     TypeError, r"^expected str from to_string, got int$"),
    ("resolution", "a substitution's items are 1-tuples",
     lambda mp: dataclasses.replace(resolution.prove_prefixed_resolution(P_IMPLIES_P),
                                    substitution=odd_substitution()).to_string,
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("tessar", "a connection's to_string returns bytes", lambda mp: tessar_connection(),
     TypeError, r"^expected str from to_string, got bytes$"),
    ("tessar", "a substitution's items are 1-tuples",
     lambda mp: dataclasses.replace(tessar.prove_tessar(P_IMPLIES_P), substitution=odd_substitution()).to_string,
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("tessar", "FormulaTree.leaves is a class property", tessar_leaves,
     TypeError, r"^expected \d+ items from FormulaTree\.leaves, got 0$"),
    ("prefix", "to_dict: the mapping's items are 1-tuples", lambda mp: odd_substitution().to_dict,
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("prefix", "bind: the mapping's items are 1-tuples", lambda mp: lambda: odd_substitution().bind(V1, ()),
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("prefix", "unify_prefixes: the mapping's items are 1-tuples",
     lambda mp: lambda: unify_prefixes(Prefix((C0,)), Prefix((C0,)), odd_substitution()),
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("prefix", "is_admissible: the tree order's items are 1-tuples",
     lambda mp: lambda: is_admissible(OddTree(), PrefixSubstitution()),
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("signature", "a _predicates key is a str", lambda mp: signature_with("_predicates", "P"),
     TypeError, r"^expected a \(name, arity\) tuple as key of _predicates, got str$"),
    ("signature", "a _functions key is an empty tuple", lambda mp: signature_with("_functions", ()),
     TypeError, r"^expected a \(name, arity\) tuple as key of _functions, got a tuple of 0 items$"),
    ("signature", "a constant's __eq__ raises", lambda mp: signature_constant_raising(),
     KeyError, r"own error"),
    ("tableau", "the printer prints a clashing atom as None", lambda mp: lambda: tableau.prove_tableau(UNNAMED, [UNNAMED]),
     TypeError, r"^expected str from to_string, got NoneType$"),
    ("tableau", "the same, step by step", lambda mp: lambda: StepByStep().prove(UNNAMED, [UNNAMED]),
     TypeError, r"^expected str from to_string, got NoneType$"),
    ("tableau", "a node's to_string returns int", lambda mp: tableau_node_text(),
     TypeError, r"^expected str from to_string, got int$"),
    ("tableau", "the printer prints the target as None", lambda mp: tableau.prove_tableau(UNNAMED).to_string,
     TypeError, r"^expected str from to_string, got NoneType$"),
    ("tornel", "a sequent's to_string returns int", lambda mp: tornel_sequent_text(),
     TypeError, r"^expected str from to_string, got int$"),
    ("visitors", "a mapping's items are ints", lambda mp: transformer_mapping([1]),
     TypeError, r"^cannot unpack non-iterable int object$"),
    ("visitors", "a mapping's items are 1-tuples", lambda mp: transformer_mapping([(Variable(1),)]),
     ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
    ("ast", "free_variables: a formula's _free_vars set fails its len", lambda mp: free_variables_failing_len,
     KeyError, r"own error"),
    ("sorts", "PrimitiveSort.__reduce__ of an int", lambda mp: lambda: PrimitiveSort.__reduce__(42),
     TypeError, r"incompatible function arguments"),
    ("sorts", "ParameterizedSort.__reduce__ of an int", lambda mp: lambda: ParameterizedSort.__reduce__(42),
     TypeError, r"incompatible function arguments"),
    ("sorts", "FunctionSort.__reduce__ of a PrimitiveSort", lambda mp: lambda: FunctionSort.__reduce__(Ind),
     TypeError, r"incompatible function arguments"),
]


@pytest.mark.parametrize("module, how, make, exception, message", CASES, ids=[f"{c[0]}: {c[1]}" for c in CASES])
def test_a_value_of_the_wrong_type_raises(monkeypatch, module, how, make, exception, message):
    call = make(monkeypatch)
    with pytest.raises(exception, match=message):
        call()


# --- values used as they are --------------------------------------------------------

@pytest.mark.parametrize("prove", [tessar.prove_tessar, resolution.prove_prefixed_resolution])
def test_a_variable_name_that_is_no_str_prints_as_its_text(prove):
    result = prove(P_IMPLIES_P)
    odd = dataclasses.replace(result, substitution=PrefixSubstitution({PrefixVariable(b"x"): ()}))
    assert odd.to_string().splitlines()[-1] == "  sigma(b'x') = "


def test_a_handler_that_empties_the_argument_list_it_walks():
    args = [Constant("a"), Constant("b")]

    class App:
        pred, arity = "P", 2

        def __init__(self):
            self.args = args

    class Emptying(ASTTransformer):
        def visit_constant(self, node):
            args.clear()
            return node

    Emptying._dispatch_table = {**Emptying._dispatch_table, App: "visit_predicate_app"}
    app = App()
    # Every argument the walk began with is visited; none came back changed.
    assert Emptying().visit(app) is app


def test_unification_that_empties_an_argument_list_it_walks():
    class Sort:
        name = "Ind"

        def __eq__(self, other):
            first.clear()
            return True

        def __hash__(self):
            return hash(Ind)

    class App:
        func, arity, sort, return_sort = "f", 2, Ind, Ind

        def __init__(self, args):
            self.args = args

    FunctionApp.register(App)
    x, y = Variable(0, sort=Sort()), Variable(1)
    first = [x, y]
    a, b = Constant("a"), Constant("b")
    assert unify_terms(App(first), App([a, b])) == {x: a, y: b}
