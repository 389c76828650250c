// Hashing and structural equality of nodes.
//
// Variables and constants hash their fields each time; every other node
// computes its hash once, at construction, as the interpreter hashes the
// tuple (class, fields...), so equal nodes hash alike whatever built them.
#pragma once

#include <Python.h>

#include "bindings/core/ast/state.hpp"

namespace morvane::ast {

// The interpreter's tuple hash over `items`, without building the tuple.
#if SIZEOF_PY_UHASH_T > 4
constexpr Py_uhash_t XXPRIME_1 = 11400714785074694791ULL;
constexpr Py_uhash_t XXPRIME_2 = 14029467366897019727ULL;
constexpr Py_uhash_t XXPRIME_5 = 2870177450012600261ULL;
inline Py_uhash_t xxrotate(Py_uhash_t x) { return (x << 31) | (x >> 33); }
#else
constexpr Py_uhash_t XXPRIME_1 = 2654435761UL;
constexpr Py_uhash_t XXPRIME_2 = 2246822519UL;
constexpr Py_uhash_t XXPRIME_5 = 374761393UL;
inline Py_uhash_t xxrotate(Py_uhash_t x) { return (x << 13) | (x >> 19); }
#endif

struct TupleHasher {
    Py_uhash_t acc = XXPRIME_5;
    Py_ssize_t len = 0;
    void add(Py_hash_t h) {
        acc += Py_uhash_t(h) * XXPRIME_2;
        acc = xxrotate(acc);
        acc *= XXPRIME_1;
        ++len;
    }
    bool add_object(PyObject *o) {
        Py_hash_t h = PyObject_Hash(o);
        if (h == -1) return false;
        add(h);
        return true;
    }
    Py_hash_t finish() const {
        Py_uhash_t a = acc + (Py_uhash_t(len) ^ (XXPRIME_5 ^ 3527539UL));
        if (a == Py_uhash_t(-1)) return 1546275796;
        return Py_hash_t(a);
    }
};

inline Py_hash_t hash_sort(PyObject *sort) {
    if (sort == g_api.ind && g_ind_hash != -1) return g_ind_hash;
    return PyObject_Hash(sort);
}

inline Py_hash_t hash_kind(PyObject *kind) {
    for (int i = 0; i < 3; ++i)
        if (kind == g_kind_members[i]) return g_kind_hash[i];
    return PyObject_Hash(kind);
}

// Hash of (type, fields...) for compound kinds.
inline Py_hash_t compound_hash(PyTypeObject *type, PyObject *const *items, int n) {
    TupleHasher h;
    h.add(PyObject_Hash((PyObject *)type));
    for (int i = 0; i < n; ++i)
        if (!h.add_object(items[i])) return -1;
    return h.finish();
}

// The native base's tp_hash and tp_richcompare (entry points of the
// interpreter, kit/nothrow.hpp).
Py_hash_t node_hash(PyObject *self);
PyObject *node_richcompare(PyObject *a, PyObject *b, int op);

}  // namespace morvane::ast
