/*
 * Three recursive walks rewrite a formula bottom-up: one removes implications and equivalences,
 * one pushes negations down to the atoms, one strips universal quantifiers. Each visit first
 * checks the stack and signals and finds the node's kind, returns atoms as they are, and sends
 * other accepted nodes through the memo, so a shared subtree is converted once. Inputs are never
 * changed; non-atomic results are new nodes or already converted parts. A failure at any depth
 * comes back as NULL with the exception set, and the walk stops there.
 */
#include "bindings/prover/clausifier/normal.hpp"

#include "bindings/prover/clausifier/memo.hpp"
#include "bindings/prover/clausifier/nodes.hpp"

namespace morvane::clausifier {

namespace {

// Rewrites implications and equivalences and rebuilds the other nodes around the converted
// children.
class Eliminator : Walk {
  public:
    PyObject *run(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return Py_NewRef(f);
        if (k == OTHER) return raise_class(PyExc_ValueError, "Unsupported formula node: ", f);
        // The memo is consulted only after the kind tests, so atoms and refused nodes never take
        // up an entry. The context is 0 throughout, as the result depends on the node alone.
        return once(f, 0, [&] { return build(f, k); });
    }

  private:
    PyObject *build(PyObject *f, int k) {
        if (k == NOT) {
            Ref op(operand_of(f));
            // The pattern used in all three walks: each step runs only if the one before gave a
            // result, so the first exception survives. The Ref also holds the walk's own reference
            // on the child, which the reference count test in Memo::shared relies on.
            Ref a(op ? run(op.get()) : nullptr);
            return a ? new_not(a.get()) : nullptr;
        }
        if (k == FORALL || k == EXISTS) {
            Ref var(variable_of(f));
            Ref body(var ? body_of(f) : nullptr);
            Ref b(body ? run(body.get()) : nullptr);
            return b ? new_quantifier(k, var.get(), b.get()) : nullptr;
        }
        // The left side is converted completely before the right field is even read, so with
        // errors on both sides the left one is raised.
        Ref left(left_of(f));
        Ref a(left ? run(left.get()) : nullptr);
        if (!a) return nullptr;
        Ref right(right_of(f));
        Ref b(right ? run(right.get()) : nullptr);
        if (!b) return nullptr;
        if (k == AND || k == OR) return new_binary(k, a.get(), b.get());
        Ref not_a(new_not(a.get()));
        Ref imp1(not_a ? new_binary(OR, not_a.get(), b.get()) : nullptr);
        // Covers two cases: for IMPLIES this is the finished ~a | b, and after a failure it
        // releases NULL.
        if (!imp1 || k == IMPLIES) return imp1.release();
        Ref not_b(new_not(b.get()));
        // Reuses a and b instead of converting again, so for P <=> Q the result (~P | Q) & (~Q |
        // P) holds each side as one shared object. Nested equivalences thus do not multiply the
        // work.
        Ref imp2(not_b ? new_binary(OR, not_b.get(), a.get()) : nullptr);
        return imp2 ? new_binary(AND, imp1.get(), imp2.get()) : nullptr;
    }
};

// to_nnf.  `positive(f)` converts f; `negated(op, neg)` converts the
// negation `neg` of op, or a new negation of op when `neg` is NULL.
class Nnf : Walk {
  public:
    PyObject *positive(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return Py_NewRef(f);
        if (k == OTHER) return raise_class(PyExc_ValueError, "Unsupported formula node: ", f);
        // Context 0 stands for the positive reading of a node and 1, in negated(), for the
        // negative one. Both can be needed for one node: the sides of an equivalence occur once
        // plain and once negated.
        return once(f, 0, [&] { return build_positive(f, k); });
    }

  private:
    PyObject *build_positive(PyObject *f, int k) {
        switch (k) {
            case NOT: {
                Ref op(operand_of(f));
                // Passes the NOT node along, so that a negated atom can be returned as that same
                // object instead of a copy.
                return op ? negated(op.get(), f) : nullptr;
            }
            case AND:
            case OR: {
                Ref left(left_of(f));
                Ref a(left ? positive(left.get()) : nullptr);
                if (!a) return nullptr;
                Ref right(right_of(f));
                Ref b(right ? positive(right.get()) : nullptr);
                return b ? new_binary(k, a.get(), b.get()) : nullptr;
            }
            case FORALL:
            case EXISTS: {
                Ref var(variable_of(f));
                Ref body(var ? body_of(f) : nullptr);
                Ref b(body ? positive(body.get()) : nullptr);
                return b ? new_quantifier(k, var.get(), b.get()) : nullptr;
            }
            default: {  // Implies, Iff
                // Eliminates implications in the whole subtree at once. The result is an OR or an
                // AND with none left inside, so the walk over it does not come back to this case.
                Ref e(elim_.run(f));
                return e ? positive(e.get()) : nullptr;
            }
        }
    }

    PyObject *negated(PyObject *op, PyObject *neg) {
        int k = step(op);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return neg ? Py_NewRef(neg) : new_not(op);
        if (k == OTHER) return raise_class(PyExc_ValueError, "Unsupported negated formula operand: ", op);
        // `neg` need not be part of the memo key: it only matters for atoms, which have returned
        // above.
        return once(op, 1, [&] { return build_negated(op, k); });
    }

    PyObject *build_negated(PyObject *op, int k) {
        switch (k) {
            case NOT: {
                Ref inner(operand_of(op));
                // Two negations cancel, so the walk switches back to the positive reading: ~~P
                // gives P itself.
                return inner ? positive(inner.get()) : nullptr;
            }
            case AND:
            case OR: {
                Ref left(left_of(op));
                // No negation node exists yet for this operand, hence NULL; one is made only if
                // the walk ends at an atom. Thus ~(P & ~Q) becomes ~P | Q, with a new node for ~P
                // and none for Q.
                Ref a(left ? negated(left.get(), nullptr) : nullptr);
                if (!a) return nullptr;
                Ref right(right_of(op));
                Ref b(right ? negated(right.get(), nullptr) : nullptr);
                return b ? new_binary(k == AND ? OR : AND, a.get(), b.get()) : nullptr;
            }
            case FORALL:
            case EXISTS: {
                Ref var(variable_of(op));
                Ref body(var ? body_of(op) : nullptr);
                Ref b(body ? negated(body.get(), nullptr) : nullptr);
                // Negation swaps the quantifier and moves inward: ~forall x. P(x) becomes exists
                // x. ~P(x), with the same variable object.
                return b ? new_quantifier(k == FORALL ? EXISTS : FORALL, var.get(), b.get()) : nullptr;
            }
            default: {  // Implies, Iff
                Ref e(elim_.run(op));
                return e ? negated(e.get(), nullptr) : nullptr;
            }
        }
    }

    // Lives as long as the Nnf, so its memo carries over between the implications met in one
    // conversion.
    Eliminator elim_;
};

// Strips universals wherever they stand, without regard to polarity, so the input is expected in
// negation normal form and already skolemised.
class Dropper : Walk {
  public:
    PyObject *run(PyObject *f) {
        int k = step(f);
        if (k == FAILED) return nullptr;
        if (is_atom(k)) return Py_NewRef(f);
        if (k != NOT && k != AND && k != OR && k != FORALL && k != EXISTS)
            return raise_class(PyExc_ValueError, "Unsupported formula: ", f);
        return once(f, 0, [&] { return build(f, k); });
    }

  private:
    PyObject *build(PyObject *f, int k) {
        switch (k) {
            case FORALL: {
                Ref body(body_of(f));
                // No node is made for the quantifier: the converted body takes its place, so
                // forall x. forall y. P(x, y) shrinks to the very atom P(x, y).
                return body ? run(body.get()) : nullptr;
            }
            case EXISTS: {
                Ref var(variable_of(f));
                Ref body(var ? body_of(f) : nullptr);
                Ref b(body ? run(body.get()) : nullptr);
                return b ? new_quantifier(EXISTS, var.get(), b.get()) : nullptr;
            }
            case NOT: {
                Ref op(operand_of(f));
                Ref a(op ? run(op.get()) : nullptr);
                return a ? new_not(a.get()) : nullptr;
            }
            default: {
                Ref left(left_of(f));
                Ref a(left ? run(left.get()) : nullptr);
                if (!a) return nullptr;
                Ref right(right_of(f));
                Ref b(right ? run(right.get()) : nullptr);
                return b ? new_binary(k, a.get(), b.get()) : nullptr;
            }
        }
    }
};

}  // namespace

// Each call makes its own walker, so the nodes its memo keeps alive are released when the
// conversion ends.
PyObject *eliminate_implications(PyObject *formula) { return Eliminator().run(formula); }

PyObject *to_nnf(PyObject *formula) { return Nnf().positive(formula); }

PyObject *drop_universals(PyObject *formula) { return Dropper().run(formula); }

}  // namespace morvane::clausifier
