"""Classic first-order problems without equality (after Pelletier's list),
as (name, premises, goal) built from formula nodes; all are theorems."""

from morvane.core.ast import And, Constant, Exists, Forall, Iff, Implies, Not, Or, PredicateApp, Variable

X, Y, Z, W, U = (Variable(i) for i in range(5))
a, b, c = Constant("a"), Constant("b"), Constant("c")


def pred(name):
    return lambda *args: PredicateApp(name, len(args), tuple(args))


F, G, H, I, J, K, P, Q, R, S = (pred(n) for n in "FGHIJKPQRS")
p = PredicateApp("p", 0, ())


def A(v, body):
    return Forall(v, body)


def E(v, body):
    return Exists(v, body)


PROBLEMS = [
    ("P18", [], E(Y, A(X, Implies(F(Y), F(X))))),
    ("P19", [], E(X, A(Y, A(Z, Implies(Implies(P(Y), Q(Z)), Implies(P(X), Q(X))))))),
    ("P20", [], Implies(A(X, A(Y, E(Z, A(W, Implies(And(P(X), Q(Y)), And(R(Z), S(W))))))),
                        Implies(E(X, E(Y, And(P(X), Q(Y)))), E(Z, R(Z))))),
    ("P21", [E(X, Implies(p, F(X))), E(X, Implies(F(X), p))], E(X, Iff(p, F(X)))),
    ("P22", [], Implies(A(X, Iff(p, F(X))), Iff(p, A(X, F(X))))),
    ("P23", [], Iff(A(X, Or(p, F(X))), Or(p, A(X, F(X))))),
    ("P24", [Not(E(X, And(S(X), Q(X)))), A(X, Implies(P(X), Or(Q(X), R(X)))),
             Implies(Not(E(X, P(X))), E(X, Q(X))), A(X, Implies(Or(Q(X), R(X)), S(X)))],
     E(X, And(P(X), R(X)))),
    ("P25", [E(X, P(X)), A(X, Implies(F(X), Not(And(G(X), R(X))))), A(X, Implies(P(X), And(G(X), F(X)))),
             Or(A(X, Implies(P(X), Q(X))), E(X, And(P(X), R(X))))],
     E(X, And(Q(X), P(X)))),
    ("P26", [Iff(E(X, P(X)), E(X, Q(X))), A(X, A(Y, Implies(And(P(X), Q(Y)), Iff(R(X), S(Y)))))],
     Iff(A(X, Implies(P(X), R(X))), A(X, Implies(Q(X), S(X))))),
    ("P27", [E(X, And(F(X), Not(G(X)))), A(X, Implies(F(X), H(X))), A(X, Implies(And(J(X), I(X)), F(X))),
             Implies(E(X, And(H(X), Not(G(X)))), A(X, Implies(I(X), Not(H(X)))))],
     A(X, Implies(J(X), Not(I(X))))),
    ("P28", [A(X, Implies(P(X), A(X, Q(X)))), Implies(A(X, Or(Q(X), R(X))), E(X, And(Q(X), S(X)))),
             Implies(E(X, S(X)), A(X, Implies(F(X), G(X))))],
     A(X, Implies(And(P(X), F(X)), G(X)))),
    ("P29", [And(E(X, F(X)), E(X, G(X)))],
     Iff(And(A(X, Implies(F(X), H(X))), A(X, Implies(G(X), J(X)))),
         A(X, A(Y, Implies(And(F(X), G(Y)), And(H(X), J(Y))))))),
    ("P30", [A(X, Implies(Or(F(X), G(X)), Not(H(X)))), A(X, Implies(Implies(G(X), Not(I(X))), And(F(X), H(X))))],
     A(X, I(X))),
    ("P31", [Not(E(X, And(F(X), Or(G(X), H(X))))), E(X, And(I(X), F(X))), A(X, Implies(Not(H(X)), J(X)))],
     E(X, And(I(X), J(X)))),
    ("P32", [A(X, Implies(And(F(X), Or(G(X), H(X))), I(X))), A(X, Implies(And(I(X), H(X)), J(X))),
             A(X, Implies(K(X), H(X)))],
     A(X, Implies(And(F(X), K(X)), J(X)))),
    ("P33", [], Iff(A(X, Implies(And(P(a), Implies(P(X), P(b))), P(c))),
                    A(X, And(Or(Or(Not(P(a)), P(X)), P(c)), Or(Or(Not(P(a)), Not(P(b))), P(c)))))),
    ("P34", [], Iff(Iff(E(X, A(Y, Iff(P(X), P(Y)))), Iff(E(X, Q(X)), A(Y, Q(Y)))),
                    Iff(E(X, A(Y, Iff(Q(X), Q(Y)))), Iff(E(X, P(X)), A(Y, P(Y)))))),
    ("P35", [], E(X, E(Y, Implies(P(X, Y), A(X, A(Y, P(X, Y))))))),
    ("P36", [A(X, E(Y, F(X, Y))), A(X, E(Y, G(X, Y))),
             A(X, A(Y, Implies(Or(F(X, Y), G(X, Y)), A(Z, Implies(Or(F(Y, Z), G(Y, Z)), H(X, Z))))))],
     A(X, E(Y, H(X, Y)))),
    ("P37", [A(Z, E(W, A(X, E(Y, And(And(Implies(P(X, Z), P(Y, W)), P(Y, Z)), Implies(P(Y, W), E(U, Q(U, W)))))))),
             A(X, A(Z, Implies(Not(P(X, Z)), E(Y, Q(Y, Z))))),
             Implies(E(X, E(Y, Q(X, Y))), A(X, R(X, X)))],
     A(X, E(Y, R(X, Y)))),
    ("P39", [], Not(E(X, A(Y, Iff(F(Y, X), Not(F(Y, Y))))))),
    ("P40", [], Implies(E(Y, A(X, Iff(F(X, Y), F(X, X)))), Not(A(X, E(Y, A(Z, Iff(F(Z, Y), Not(F(Z, X))))))))),
    ("P42", [], Not(E(Y, A(X, Iff(F(X, Y), Not(E(Z, And(F(X, Z), F(Z, X))))))))),
    ("P43", [A(X, A(Y, Iff(Q(X, Y), A(Z, Iff(F(Z, X), F(Z, Y))))))], A(X, A(Y, Iff(Q(X, Y), Q(Y, X))))),
    ("P44", [A(X, Implies(F(X), And(E(Y, And(G(Y), H(X, Y))), E(Y, And(G(Y), Not(H(X, Y))))))),
             E(X, And(J(X), A(Y, Implies(G(Y), H(X, Y)))))],
     E(X, And(J(X), Not(F(X))))),
]

# Non-theorems whose clauses saturate: the search must end without a proof.
NON_THEOREMS = [
    # The occur check: R(x, g(x)) and ~R(f(y), y) do not unify.
    ("swap", [A(X, E(Y, R(X, Y)))], E(Y, A(X, R(X, Y)))),
    ("converse", [A(X, Implies(P(X), Q(X)))], A(X, Implies(Q(X), P(X)))),
    ("instance", [P(a)], P(b)),
    ("exists-forall", [E(X, P(X))], A(X, P(X))),
]
