"""Propositional formulas for the intuitionistic provers' tests and
benchmarks: three atoms, falsum and verum under every connective."""
from hypothesis import strategies as st

from morvane.constructive.common import FALSUM, VERUM
from morvane.core.ast import And, Iff, Implies, Not, Or, PredicateApp


def atom(name):
    """A propositional atom: a predicate without arguments."""
    return PredicateApp(pred=name, arity=0, args=())


P, Q, R = atom("P"), atom("Q"), atom("R")

CONNECTIVES = (Not, And, Or, Implies, Iff)


def formulas(max_leaves=7, leaves=(P, Q, R, FALSUM, VERUM)):
    return st.recursive(
        st.sampled_from(list(leaves)),
        lambda sub: st.one_of(
            st.builds(Not, sub),
            st.builds(And, sub, sub),
            st.builds(Or, sub, sub),
            st.builds(Implies, sub, sub),
            st.builds(Iff, sub, sub),
        ),
        max_leaves=max_leaves,
    )


def verum_on_the_left(formula):
    """Whether verum occurs inside the left side of an implication (a
    negation and both sides of an equivalence count as such)."""
    stack = [(formula, False)]
    while stack:
        f, left = stack.pop()
        if f == VERUM and left:
            return True
        if isinstance(f, Not):
            stack.append((f.operand, True))
        elif isinstance(f, Implies):
            stack += [(f.left, True), (f.right, left)]
        elif isinstance(f, Iff):
            stack += [(f.left, True), (f.right, True)]
        elif isinstance(f, (And, Or)):
            stack += [(f.left, left), (f.right, left)]
    return False


def random_formula(rng, atoms, size):
    """A formula of `size` leaves drawn with `rng` (a random.Random): atoms
    from `atoms`, falsum and verum now and then, every connective, the
    implication twice as often as the others."""
    if size <= 1:
        r = rng.random()
        return FALSUM if r < 0.08 else VERUM if r < 0.12 else rng.choice(atoms)
    kind = rng.choice(["and", "or", "imp", "imp", "not", "iff"])
    if kind == "not":
        return Not(random_formula(rng, atoms, size - 1))
    left = rng.randint(1, size - 1)
    a, b = random_formula(rng, atoms, left), random_formula(rng, atoms, size - left)
    return {"and": And, "or": Or, "imp": Implies, "iff": Iff}[kind](a, b)


def mentions_verum(formulas):
    """Whether verum occurs anywhere in the formulas."""
    stack = list(formulas)
    while stack:
        f = stack.pop()
        if f == VERUM:
            return True
        for field in ("left", "right", "operand"):
            if hasattr(f, field):
                stack.append(getattr(f, field))
    return False


def pigeonhole(n):
    """n + 1 pigeons in n holes: a theorem whose proofs take the provers long."""
    o = [[atom(f"o{i}_{j}") for j in range(n)] for i in range(n + 1)]

    def disj(fs):
        out = fs[-1]
        for f in reversed(fs[:-1]):
            out = Or(f, out)
        return out

    premises = [disj(row) for row in o]
    clashes = [And(o[i][j], o[k][j]) for j in range(n) for i in range(n + 1) for k in range(i + 1, n + 1)]
    return disj(clashes), premises


def balanced_conjunction(n):
    """The conjunction of `n` distinct atoms as a balanced tree: a large input."""
    level = [atom(f"a{i}") for i in range(n)]
    while len(level) > 1:
        level = [And(*level[i:i + 2]) if i + 1 < len(level) else level[i] for i in range(0, len(level), 2)]
    return level[0]


def iff_chain(n):
    """((a1 <=> a2) <=> ... <=> an) <=> (an <=> (... <=> (a2 <=> a1))): a
    theorem whose size grows fast under the translations (ILTP SYJ206)."""
    a = [atom(f"a{i}") for i in range(1, n + 1)]
    left, right = Iff(a[0], a[1]), Iff(a[1], a[0])
    for p in a[2:]:
        left, right = Iff(left, p), Iff(p, right)
    return Iff(left, right)


def many_contractions(n):
    """((p1 & ... & pn) | (~~p1 -> f) | (p2 -> f) | ... | (pn -> f)) -> f
    proves f only classically (ILTP SYJ209): a non-theorem whose clauses grow
    fast with the multiplicity.  Returns (goal, premises)."""
    p = [atom(f"p{i}") for i in range(1, n + 1)]
    f = atom("f")
    conj = p[-1]
    for q in reversed(p[:-1]):
        conj = And(q, conj)
    disj = Implies(p[-1], f)
    for q in reversed(p[1:-1]):
        disj = Or(Implies(q, f), disj)
    disj = Or(Implies(Not(Not(p[0])), f), disj)
    return f, [Implies(Or(conj, disj), f)]


def equivalences_imply_all():
    """((p_i <=> p_j) => p1 & p2 & p3) for the three pairs, and the goal
    p1 & p2 & p3: 59049 paths at multiplicity 3, a long search for the
    matrix and resolution provers.  Returns (goal, premises)."""
    p1, p2, p3 = atom("p1"), atom("p2"), atom("p3")
    goal = And(p1, And(p2, p3))
    return goal, [Implies(Iff(a, b), goal) for a, b in ((p1, p2), (p2, p3), (p3, p1))]


def exponential_proofs(n):
    """p0 from p_n and (p_(i+1) -> (p_(i+1) -> p_i)) for i < n: a theorem
    whose normal natural-deduction proofs grow exponentially (ILTP SYJ204);
    its tableau under the default bounds has some 10 * 2^n nodes, all
    branches closed.  Returns (goal, premises)."""
    p = [atom(f"p{i}") for i in range(n + 1)]
    return p[0], [p[n], *(Implies(p[i + 1], Implies(p[i + 1], p[i])) for i in range(n))]
