// Pieces shared by the native walks: the children a handler visits, in the
// order it visits them.
#pragma once

#include "core/visitors/internal.hpp"

namespace morvane::visitors {

enum class Order {
    DEPTH,   // binary nodes right then left; quantifiers: body only
    SIZE,    // binary nodes left then right; first-order quantifiers: variable, body
    FREE,    // binary nodes left then right; quantifiers: body only
};

struct Kids {
    PyObject *const *arr = nullptr;
    PyObject *one = nullptr;
    Ref hold;
    Py_ssize_t n = 0;
    bool rev = false;
    PyObject *at(Py_ssize_t i) const { return arr ? arr[rev ? n - 1 - i : i] : one; }
};

// Children of `node` (handler `h`, not a leaf) for a walk in `order`.
inline bool kids_of(PyObject *node, int h, Order order, Kids &k) {
    ast::Node *nd = ast::as_node(node);
    switch (h) {
        case ast::FUNCTION_APP:
        case ast::PREDICATE_APP: {
            PyObject *args = nd->f[h == ast::FUNCTION_APP ? ast::FUNC_ARGS : ast::PRED_ARGS];
            if (!PyTuple_CheckExact(args)) {
                k.hold.reset(PySequence_Fast(args, "args must be iterable"));
                if (!k.hold) return false;
                args = k.hold.get();
            }
            k.arr = PySequence_Fast_ITEMS(args);
            k.n = PySequence_Fast_GET_SIZE(args);
            return true;
        }
        case ast::NOT:
            k.arr = &nd->f[ast::OPERAND];
            k.n = 1;
            return true;
        case ast::FORALL:
        case ast::EXISTS:
            if (order == Order::SIZE) {
                k.arr = &nd->f[ast::QVAR];
                k.n = 2;
            } else {
                k.arr = &nd->f[ast::BODY];
                k.n = 1;
            }
            return true;
        case H_FORALL_PRED:
        case H_EXISTS_PRED:
        case H_FORALL_FUNC:
        case H_EXISTS_FUNC:
            k.hold.reset(PyObject_GetAttr(node, S.names.body));
            if (!k.hold) return false;
            k.one = k.hold.get();
            k.n = 1;
            return true;
        default:  // Equality and the four connectives
            k.arr = &nd->f[ast::LEFT];
            k.n = 2;
            k.rev = order == Order::DEPTH;
            return true;
    }
}

// Long walks over shared DAGs stay interruptible.
struct Ticker {
    unsigned n = 0;
    bool tick() { return (++n & 0xFFFFF) != 0 || PyErr_CheckSignals() == 0; }
};

}  // namespace morvane::visitors
