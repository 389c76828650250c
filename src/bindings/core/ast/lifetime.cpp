#include "bindings/core/ast/lifetime.hpp"

#include <utility>

#include "kit/release.hpp"

namespace morvane::ast {

namespace {

int traverse_node(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));  // instances of heap types hold their class
    Node *n = as_node(self);
    Py_VISIT(n->fv);
    for (PyObject *f : n->f) Py_VISIT(f);
    return 0;
}

// Breaks a cycle the collector found: the node loses its fields and counts
// as uninitialised from then on, so no reader can reach the cleared slots.
int clear_node(PyObject *self) {
    Node *n = as_node(self);
    n->kind = UNINIT;
    Py_CLEAR(n->fv);
    for (auto &f : n->f) Py_CLEAR(f);
    return 0;
}

// Whether dropping `o` frees a node, or a tuple that frees one, in turn:
// only then can a chain of deallocations start here.
bool frees_more_nodes(PyObject *o) {
    if (Py_REFCNT(o) > 1) return false;
    if (Py_TYPE(o) == &PyTuple_Type) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i) {
            PyObject *item = PyTuple_GET_ITEM(o, i);
            if (item && Py_REFCNT(item) == 1 && (is_node_type(Py_TYPE(item)) || PyTuple_CheckExact(item)))
                return true;
        }
        return false;
    }
    return is_node_type(Py_TYPE(o));
}

void dealloc_node(PyObject *self) {
    // Reached through the interpreter's subtype deallocation of our (heap)
    // classes.  The fields are dropped through release_flat, so freeing a
    // deep tree nests no deeper than one node, whatever the thread's stack.
    // (The free-variable cache holds only variables: no chain starts there.)
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Node *n = as_node(self);
    Py_CLEAR(n->fv);
    for (auto &f : n->f) {
        PyObject *v = std::exchange(f, nullptr);
        if (v && frees_more_nodes(v))
            release_flat(v);
        else
            Py_XDECREF(v);
    }
    tp->tp_free(self);
    Py_DECREF(tp);
}

}  // namespace

int node_traverse(PyObject *self, visitproc visit, void *arg) {
    return slot<traverse_node, kFreeing>(self, visit, arg);
}

int node_clear(PyObject *self) { return slot<clear_node, kFreeing>(self); }

void node_dealloc(PyObject *self) { slot<dealloc_node, kFreeing>(self); }

}  // namespace morvane::ast
