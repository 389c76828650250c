"""The steps of the clausal pipeline, one by one: implication elimination,
negation normal form, standardisation, Skolemization, universal dropping and
CNF distribution, run against the module and its plain-Python rendering."""
import pytest

from morvane.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
    VariableKind,
)
from morvane.core.exceptions import InvalidFormulaError
from morvane.core.sorts import Nat, PrimitiveSort
from morvane.sol.ast_ext import ForallPred, PredicateVariable

from clausifier_cases import IMPLEMENTATIONS, C, RecordingSignature, atom, const, eq, fn, v  # noqa: F401

S = PrimitiveSort("S")
x, y, z, w = v(0), v(1), v(2), v(3)
P = lambda *a: atom("P", *a)  # noqa: E731
Q = lambda *a: atom("Q", *a)  # noqa: E731
R = lambda *a: atom("R", *a)  # noqa: E731
A, B, Cc = atom("A"), atom("B"), atom("C")

ALL_STEPS = ["eliminate_implications", "to_nnf", "standardize_variables", "skolemize", "drop_universals",
             "distribute_cnf"]


class MyAnd(And):
    pass


class MyPred(PredicateApp):
    pass


class MyNot(Not):
    pass


def walk_nodes(f):
    """Every formula node object of a tree (not terms), in pre-order."""
    out, stack = [], [f]
    while stack:
        n = stack.pop()
        out.append(n)
        if isinstance(n, Not):
            stack.append(n.operand)
        elif isinstance(n, (And, Or, Implies, Iff)):
            stack.extend([n.right, n.left])
        elif isinstance(n, (Forall, Exists)):
            stack.append(n.body)
    return out


# ---------------------------------------------------------------- all steps

@pytest.mark.parametrize("step", ALL_STEPS)
def test_an_atom_comes_back_as_itself(C, step):
    for a in (P(x), eq(x, const("c")), MyPred(pred="P", arity=0, args=())):
        assert getattr(C, step)(a) is a
        assert getattr(C, step)(formula=a) is a


@pytest.mark.parametrize("step", ALL_STEPS)
def test_argument_count(C, step):
    with pytest.raises(TypeError):
        getattr(C, step)()
    with pytest.raises(TypeError):
        getattr(C, step)(A, None, None)


# ---------------------------------------------------------------- eliminate_implications

def test_eliminate_implications(C):
    assert C.eliminate_implications(Implies(left=A, right=B)) == Or(Not(A), B)
    got = C.eliminate_implications(Not(Implies(A, B)))
    assert got == Not(Or(Not(A), B))
    got = C.eliminate_implications(Iff(A, B))
    assert got == And(Or(Not(A), B), Or(Not(B), A))
    assert got.left.left.operand is A and got.left.right is B
    assert got.right.left.operand is B and got.right.right is A


def test_eliminate_shares_the_converted_sides_of_an_equivalence(C):
    left, right = Implies(A, B), Not(Cc)
    got = C.eliminate_implications(Iff(left, right))
    assert got.left.left.operand is got.right.right
    assert got.left.right is got.right.left.operand


def test_eliminate_rebuilds_plain_nodes(C):
    f = MyAnd(left=Not(A), right=Forall(x, P(x)))
    got = C.eliminate_implications(f)
    assert type(got) is And and got == And(Not(A), Forall(x, P(x)))
    assert got.left is not f.left and got.left.operand is A
    assert got.right is not f.right and got.right.variable is f.right.variable
    assert got.right.body is f.right.body
    e = Exists(y, Or(A, Not(Not(B))))
    assert C.eliminate_implications(e) == e and C.eliminate_implications(e) is not e


@pytest.mark.parametrize("bad", [x, const("c"), None, 5, "P", ForallPred(PredicateVariable("X", 0, 0), A)])
def test_eliminate_and_nnf_refuse_other_nodes(C, bad):
    for f in (bad, And(A, bad), Forall(x, Not(bad))):
        for step in ("eliminate_implications", "to_nnf"):
            with pytest.raises(ValueError) as e:
                getattr(C, step)(f)
            assert str(e.value) in (f"Unsupported formula node: {type(bad)}",
                                    f"Unsupported negated formula operand: {type(bad)}")


def test_eliminate_reports_the_leftmost_fault(C):
    with pytest.raises(ValueError, match="Variable"):
        C.eliminate_implications(Or(Implies(A, x), const("c")))


# ---------------------------------------------------------------- to_nnf

def test_nnf_negated_atoms_are_kept(C):
    n = Not(P(x))
    assert C.to_nnf(n) is n
    assert C.to_nnf(Not(Not(n))) is n
    e = Not(eq(x, y))
    assert C.to_nnf(e) is e


def test_nnf_cases(C):
    assert C.to_nnf(Not(Iff(A, B))) == Or(And(A, Not(B)), And(B, Not(A)))
    got = C.to_nnf(Not(Forall(x, P(x))))
    assert got == Exists(x, Not(P(x))) and got.variable is x
    got = C.to_nnf(Not(Exists(x, P(x))))
    assert got == Forall(x, Not(P(x))) and got.variable is x
    assert C.to_nnf(Implies(A, B)) == Or(Not(A), B)
    assert C.to_nnf(Not(And(A, Or(B, Not(Cc))))) == Or(Not(A), And(Not(B), Cc))
    assert C.to_nnf(Not(Implies(A, B))) == And(A, Not(B))
    assert C.to_nnf(Iff(A, Not(B))) == And(Or(Not(A), Not(B)), Or(B, A))


def test_nnf_result_shape(C):
    f = Not(Iff(Forall(x, Implies(P(x), Exists(y, Not(R(x, y))))), Not(And(A, Or(B, Iff(A, Cc))))))
    got = C.to_nnf(f)
    for n in walk_nodes(got):
        assert not isinstance(n, (Implies, Iff))
        if isinstance(n, Not):
            assert isinstance(n.operand, (PredicateApp, Equality))


def test_nnf_keeps_input_atom_objects(C):
    p1, p2 = P(x), P(x)  # equal, not the same object
    got = C.to_nnf(And(p1, Or(p2, Not(Not(p1)))))
    assert got.left is p1 and got.right.left is p2 and got.right.right is p1


def test_nnf_negated_operand_message(C):
    with pytest.raises(ValueError) as e:
        C.to_nnf(Not(x))
    assert str(e.value) == "Unsupported negated formula operand: <class 'morvane.core.ast.Variable'>"
    with pytest.raises(ValueError) as e:
        C.to_nnf(x)
    assert str(e.value) == "Unsupported formula node: <class 'morvane.core.ast.Variable'>"


def test_nnf_subclasses_count_as_their_base(C):
    n = MyNot(MyPred(pred="P", arity=0, args=()))
    assert C.to_nnf(n) is n
    got = C.to_nnf(MyNot(MyAnd(left=A, right=B)))
    assert type(got) is Or and got == Or(Not(A), Not(B))


# ---------------------------------------------------------------- standardize_variables

def test_standardize_unused_variable_counts(C):
    got = C.standardize_variables(Forall(x, A))
    # Under a quantifier every atom goes through the substitution: a new atom.
    assert got == Forall(v(1), A) and got.body is not A


def test_standardize_numbering(C):
    got = C.standardize_variables(And(Forall(x, P(x)), Forall(x, Q(x))))
    assert got == And(Forall(v(1), P(v(1))), Forall(v(2), Q(v(2))))
    x3, y5 = v(3), Variable(id=5, sort=S, kind=VariableKind.PREDICATE)
    got = C.standardize_variables(Forall(x3, Exists(y5, R(x3, y5))))
    new_x, new_y = got.variable, got.body.variable
    assert (new_x.id, new_x.sort, new_x.kind) == (6, x3.sort, x3.kind)
    assert (new_y.id, new_y.sort, new_y.kind) == (7, S, VariableKind.PREDICATE)
    assert got.body.body == R(new_x, new_y)
    x4 = v(4)
    got = C.standardize_variables(Forall(x4, And(P(x4), Forall(x4, Q(x4)))))
    assert got == Forall(v(5), And(P(v(5)), Forall(v(6), Q(v(6)))))


def test_standardize_leaves_free_variables(C):
    z9, x1 = v(9), v(1)
    left = P(z9)
    got = C.standardize_variables(And(left, Forall(x1, Q(x1))))
    assert got == And(P(z9), Forall(v(10), Q(v(10)))) and got.left is left
    x2 = v(2)
    left = P(x2)
    got = C.standardize_variables(And(left, Forall(x2, Q(x2))))
    assert got == And(P(x2), Forall(v(3), Q(v(3)))) and got.left is left


def test_standardize_quantifier_free(C):
    f = Implies(And(A, P(x)), Iff(Not(B), Or(Cc, A)))
    got = C.standardize_variables(f)
    assert got == f and got is not f
    assert got.left.left is A and got.left.right is f.left.right
    assert type(got) is Implies and type(got.right) is Iff


def test_standardize_twice_renames_again(C):
    f = Exists(x, Forall(y, R(x, y)))
    once = C.standardize_variables(f)
    twice = C.standardize_variables(once)
    assert once == Exists(v(2), Forall(v(3), R(v(2), v(3))))
    assert twice == Exists(v(4), Forall(v(5), R(v(4), v(5))))


def test_standardize_ids_ignore_sort_and_kind(C):
    s7 = Variable(id=7, sort=S)
    got = C.standardize_variables(And(P(s7), Forall(x, Q(x))))
    assert got.right.variable == v(8)


def test_standardize_substitutes_atoms_under_quantifiers(C):
    inner = R(x, fn("f", y))
    got = C.standardize_variables(Forall(x, Exists(y, Or(inner, Equality(left=x, right=y)))))
    assert got == Forall(v(2), Exists(v(3), Or(R(v(2), fn("f", v(3))), Equality(left=v(2), right=v(3)))))
    assert got.body.body.left is not inner


def test_standardize_errors(C):
    with pytest.raises(InvalidFormulaError):
        C.standardize_variables(And(A, None))
    with pytest.raises(ValueError) as e:
        C.standardize_variables(Implies(A, x))
    assert str(e.value) == "Unsupported formula: <class 'morvane.core.ast.Variable'>"
    with pytest.raises(ValueError, match="^Unsupported formula: <class 'morvane.sol.ast_ext.ForallPred'>$"):
        C.standardize_variables(And(A, ForallPred(PredicateVariable("X", 0, 0), A)))
    with pytest.raises(ValueError, match="^Unsupported formula: "):
        C.standardize_variables(const("c"))


def test_standardize_keeps_implications(C):
    f = Iff(Forall(x, P(x)), Implies(A, Exists(x, P(x))))
    got = C.standardize_variables(f)
    assert got == Iff(Forall(v(1), P(v(1))), Implies(A, Exists(v(2), P(v(2)))))


# ---------------------------------------------------------------- skolemize

def test_skolem_constant(C):
    sig = RecordingSignature()
    x_s = Variable(id=0, sort=S)
    got = C.skolemize(Exists(x_s, atom("P", x_s)), signature=sig)
    sk = Constant(name="sk_c0", sort=S)
    assert got == atom("P", sk)
    assert sig.calls == [("constant", "sk_c0", S)]


def test_skolem_function(C):
    sig = RecordingSignature()
    y_n = Variable(id=1, sort=Nat)
    got = C.skolemize(Forall(y_n, Exists(x, R(x, y_n))), sig)
    f = FunctionApp(func="sk_f0", arity=1, args=(y_n,), return_sort=x.sort)
    assert got == Forall(y_n, R(f, y_n)) and got.variable is y_n
    assert sig.calls == [("function", "sk_f0", 1, (Nat,), x.sort)]
    assert type(sig.calls[0][3]) is tuple


def test_skolem_function_arguments_in_order(C):
    f = Forall(x, Exists(y, Forall(z, Exists(w, atom("R", x, y, z, w)))))
    got = C.skolemize(f)
    f0 = fn("sk_f0", x)
    f1 = fn("sk_f1", x, z)
    assert got == Forall(x, Forall(z, atom("R", x, f0, z, f1)))


def test_skolem_numbering(C):
    assert C.skolemize(Exists(x, Exists(y, P(x, y)))) == P(const("sk_c0"), const("sk_c1"))
    C.reset_skolem_counters()
    assert C.skolemize(Or(Exists(x, P(x)), Exists(y, Q(y)))) == Or(P(const("sk_c0")), Q(const("sk_c1")))
    C.reset_skolem_counters()
    assert C.skolemize(Exists(x, Forall(y, P(x, y)))) == Forall(y, P(const("sk_c0"), y))
    # The counters go on across calls, independently.
    assert C.skolemize(Exists(x, P(x))) == P(const("sk_c1"))
    assert C.skolemize(Forall(y, Exists(x, P(x, y)))) == Forall(y, P(fn("sk_f0", y), y))
    assert C.skolemize(Exists(x, P(x))) == P(const("sk_c2"))
    C.reset_skolem_counters()
    assert C.skolemize(Forall(y, Exists(x, P(x, y)))) == Forall(y, P(fn("sk_f0", y), y))


def test_skolem_unused_variable_still_draws(C):
    sig = RecordingSignature()
    got = C.skolemize(Exists(x, A), signature=sig)
    assert got == A
    assert sig.calls == [("constant", "sk_c0", x.sort)]
    assert C.skolemize(Exists(x, P(x))) == P(const("sk_c1"))


def test_skolem_under_negation(C):
    assert C.skolemize(Not(Exists(x, P(x)))) == Not(P(const("sk_c0")))


def test_skolem_all_universals_are_arguments(C):
    got = C.skolemize(Forall(x, Forall(y, Exists(z, P(z)))))
    assert got == Forall(x, Forall(y, P(fn("sk_f0", x, y))))


def test_skolem_siblings_see_only_common_universals(C):
    f = And(Forall(x, Exists(y, P(x, y))), Exists(z, Q(z)))
    assert C.skolemize(f) == And(Forall(x, P(x, fn("sk_f0", x))), Q(const("sk_c0")))


class Raising:
    def register_constant(self, name, sort):
        raise ValueError("no")

    def register_function(self, name, arity, arg_sorts, return_sort):
        raise KeyError("no")


class Interrupting:
    def register_constant(self, name, sort):
        raise KeyboardInterrupt


@pytest.mark.parametrize("sig", [None, Raising(), object(), 5])
def test_skolem_signature_failures_are_ignored(C, sig):
    f = And(Exists(x, P(x)), Forall(y, Exists(z, Q(y, z))))
    assert C.skolemize(f, signature=sig) == And(P(const("sk_c0")), Forall(y, Q(y, fn("sk_f0", y))))


def test_skolem_signature_interrupt_propagates(C):
    with pytest.raises(KeyboardInterrupt):
        C.skolemize(Exists(x, P(x)), signature=Interrupting())
    assert C.skolemize(Exists(x, P(x))) == P(const("sk_c1"))


def test_skolem_falsy_signature_is_used(C):
    class Falsy(RecordingSignature):
        def __bool__(self):
            return False

    sig = Falsy()
    C.skolemize(Exists(x, P(x)), sig)
    assert sig.calls == [("constant", "sk_c0", x.sort)]


@pytest.mark.parametrize("bad", [Implies(A, B), Iff(A, B), x, None, ForallPred(PredicateVariable("X", 0, 0), A)])
def test_skolem_errors_keep_drawn_numbers(C, bad):
    sig = RecordingSignature()
    with pytest.raises(ValueError) as e:
        C.skolemize(And(Exists(x, P(x)), bad), sig)
    assert str(e.value) == f"Unsupported formula in skolemization: {type(bad)}"
    assert sig.calls == [("constant", "sk_c0", x.sort)]
    assert C.skolemize(Exists(x, P(x))) == P(const("sk_c1"))


def test_skolem_keeps_atoms_outside_existentials(C):
    a = P(x)
    got = C.skolemize(Forall(x, And(a, Not(a))))
    assert got.body.left is a and got.body.right.operand is a


def test_skolem_substitution_avoids_capture(C):
    # The Skolem term sk_f0(y) goes under a quantifier that binds y again:
    # that quantifier's variable is renamed.
    f = Forall(y, Exists(x, Forall(y, P(x, y))))
    got = C.skolemize(f)
    inner = got.body
    assert inner.variable == v(2)
    assert inner.body == P(fn("sk_f0", y), v(2))


def test_skolem_shadowed_existential(C):
    f = Exists(x, And(P(x), Exists(x, Q(x))))
    assert C.skolemize(f) == And(P(const("sk_c0")), Q(const("sk_c1")))
    f = Exists(x, Forall(x, Exists(y, P(x, y))))
    assert C.skolemize(f) == Forall(x, P(x, fn("sk_f0", x)))


# ---------------------------------------------------------------- drop_universals

def test_drop_universals(C):
    p = P(x, y)
    assert C.drop_universals(Forall(x, Forall(y, p))) is p
    got = C.drop_universals(Exists(x, Forall(y, p)))
    assert got == Exists(x, p) and got.variable is x and got.body is p
    got = C.drop_universals(Not(Forall(x, p)))
    assert got == Not(p) and got.operand is p
    f = And(Not(p), Or(p, A))
    got = C.drop_universals(f)
    assert got == f and got is not f and got.left is not f.left and got.right is not f.right


@pytest.mark.parametrize("bad", [Implies(A, B), Iff(A, B), x, None, ForallPred(PredicateVariable("X", 0, 0), A)])
def test_drop_universals_errors(C, bad):
    with pytest.raises(ValueError) as e:
        C.drop_universals(Or(Forall(x, A), bad))
    assert str(e.value) == f"Unsupported formula: {type(bad)}"


# ---------------------------------------------------------------- distribute_cnf

def test_distribute_cases(C):
    assert C.distribute_cnf(Or(And(A, B), Cc)) == And(Or(A, Cc), Or(B, Cc))
    assert C.distribute_cnf(Or(A, And(B, Cc))) == And(Or(A, B), Or(A, Cc))
    a1, a2, b1, b2 = atom("a1"), atom("a2"), atom("b1"), atom("b2")
    got = C.distribute_cnf(Or(And(a1, a2), And(b1, b2)))
    assert got == And(And(Or(a1, b1), Or(a1, b2)), And(Or(a2, b1), Or(a2, b2)))
    assert got.left.left.left is a1 and got.right.right.right is b2


def test_distribute_keeps_negations(C):
    n = Not(Or(A, And(B, Cc)))
    assert C.distribute_cnf(n) is n
    got = C.distribute_cnf(Or(n, And(A, B)))
    assert got == And(Or(n, A), Or(n, B)) and got.left.left is n and got.right.left is n


def test_distribute_rebuilds_conjunctions(C):
    f = And(A, Or(B, Not(Cc)))
    got = C.distribute_cnf(f)
    assert got == f and got is not f and got.right is not f.right
    assert type(C.distribute_cnf(MyAnd(left=A, right=B))) is And


def test_distribute_nested(C):
    f = Or(Or(And(A, B), Cc), And(Not(A), Or(B, And(Cc, A))))
    got = C.distribute_cnf(f)
    for n in walk_nodes(got):
        if isinstance(n, Or):
            assert not isinstance(n.left, And) and not isinstance(n.right, And)
            for m in walk_nodes(n):
                assert not isinstance(m, And)


@pytest.mark.parametrize("bad", [Forall(x, A), Exists(x, A), Implies(A, B), Iff(A, B), x, None])
def test_distribute_errors(C, bad):
    with pytest.raises(ValueError) as e:
        C.distribute_cnf(And(Or(A, Not(bad)), Or(bad, Forall(y, B))))
    assert str(e.value) == f"Unsupported formula in CNF distribution: {type(bad)}"
