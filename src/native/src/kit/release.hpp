// Dropping references to deep structures without deep C recursion.
//
// Deallocating the head of a long chain (a formula nested 10^6 levels, a
// sort built from a sort built from a sort ...) drops the next link from
// inside the first one's deallocation, and so on: the C stack grows with the
// length of the chain.  `release_flat` drops a reference at once when no
// other `release_flat` is running; inside one it parks the
// reference instead, and the outermost call drops the parked references one
// after the other.  Deallocators that call it for their children therefore
// nest at most one level deep, whatever the shape of the structure.
#pragma once

#include <Python.h>

namespace morvane {

void release_flat_last(PyObject *o);

// Py_XDECREF(o), without nesting inside another release_flat.  The caller
// must hold the interpreter lock (it guards the parked references).
inline void release_flat(PyObject *o) {
    if (o && Py_REFCNT(o) > 1) {
        Py_DECREF(o);  // not the last reference: nothing is freed here
        return;
    }
    release_flat_last(o);
}

}  // namespace morvane
