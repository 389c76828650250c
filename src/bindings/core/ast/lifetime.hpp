// The life of a node: whether the cyclic garbage collector watches it, what
// it shows the collector, and its deallocation.
//
// A node is immutable once built, so it can lie on a reference cycle only if
// something it holds can lead back to it: a mutable object (an instance of a
// Python class, say) or a container holding one.  As the interpreter does for
// its tuples, a node of our own classes is watched by the cyclic collector
// only when it holds something that may take part in a cycle; a node whose
// fields and caches are all closed (see below) is left untracked and costs
// the collector nothing.  Instances of derived classes (which may carry a
// __dict__) are always tracked.  Tracked nodes show the collector their
// fields and caches (node_traverse).
#pragma once

#include <Python.h>

#include "bindings/core/ast/kinds.hpp"

namespace morvane::ast {

// True when `v` can never lead back to an object built after it: it holds no
// references the collector follows (numbers, strings, sorts), it is a node
// left untracked or a tuple or frozen set that is not tracked (everything in
// it was found closed, by the construction below or by the collector itself),
// or it is one of the module's permanent objects (the VariableKind members and
// the node classes).

inline bool is_closed(PyObject *v) {
    PyTypeObject *tp = Py_TYPE(v);
    // Nodes (only they inherit our tp_new) say so themselves: CLOSED is set
    // on the nodes of our own classes that were left untracked.
    if (is_node_type(tp)) return as_node(v)->flags & CLOSED;
    if (!PyType_IS_GC(tp) || (tp->tp_is_gc && !tp->tp_is_gc(v))) return true;  // PyObject_IS_GC, inline
    if (tp == &PyTuple_Type || tp == &PyFrozenSet_Type) return !PyObject_GC_IsTracked(v);
    for (PyObject *k : g_kind_members)
        if (v == k) return true;
    return PyType_Check(v) && own_class_kind(v) >= 0;
}

// is_closed(), or a tracked tuple whose items are all closed: such a tuple is
// untracked here, as the collector would do on its next pass.
inline bool is_closed_field(PyObject *v) {
    if (is_closed(v)) return true;
    if (!PyTuple_CheckExact(v)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
        PyObject *item = PyTuple_GET_ITEM(v, i);
        if (!item || !is_closed(item)) return false;  // (a tuple still being filled stays as it is)
    }
    PyObject_GC_UnTrack(v);
    return true;
}

// Tracks a node allocated untracked unless everything it holds is closed.
inline void track_if_open(PyObject *self) {
    Node *n = as_node(self);
    if (!(n->flags & ALLOCATED_UNTRACKED)) return;
    n->flags &= std::uint8_t(~ALLOCATED_UNTRACKED);
    bool closed = !n->fv || is_closed_field(n->fv);
    for (int i = 0; closed && i < 4; ++i) closed = !n->f[i] || is_closed_field(n->f[i]);
    if (closed)
        n->flags |= CLOSED;
    else
        PyObject_GC_Track(self);
}

// The native base's tp_traverse, tp_clear and tp_dealloc (entry points of
// the interpreter, kit/nothrow.hpp).
int node_traverse(PyObject *self, visitproc visit, void *arg);
int node_clear(PyObject *self);
void node_dealloc(PyObject *self);

}  // namespace morvane::ast
