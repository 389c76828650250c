#include "kit/release.hpp"

#include <vector>

namespace morvane {

namespace {

// Whether a release_flat is running, and the references parked meanwhile.
// Every call holds the interpreter lock, which guards this state: it is no
// thread-local on purpose.  The thread-local storage of a module loaded at
// run time is allocated on its first use in each thread, and a process whose
// memory runs out at that moment (freeing a partial result after a
// MemoryError, say) is aborted by the C library.  Plain data needs nothing.
//
// A deallocation may run Python code that lets another thread take the
// lock; if that thread releases a structure meanwhile, its references are
// parked here too, and the draining call drops them: the nesting stays one
// level deep all the same.
struct Parked {
    bool draining = false;
    std::vector<PyObject *> *refs = nullptr;  // made on first use
};

Parked g_parked;

}  // namespace

void release_flat_last(PyObject *o) {
    if (!o) return;
    Parked &p = g_parked;
    if (p.draining) {
        // Only reached from a deallocation that the outer call started: keep
        // the reference (and so the object) until that call comes back here.
        try {
            if (!p.refs) p.refs = new std::vector<PyObject *>();
            p.refs->push_back(o);
        } catch (...) {
            Py_DECREF(o);  // out of memory: drop it here after all
        }
        return;
    }
    p.draining = true;
    Py_DECREF(o);
    if (p.refs) {
        while (!p.refs->empty()) {
            PyObject *next = p.refs->back();
            p.refs->pop_back();
            Py_DECREF(next);
        }
        // A wide structure can leave a large buffer behind: give it back.
        if (p.refs->capacity() > 4096) {
            delete p.refs;
            p.refs = nullptr;
        }
    }
    p.draining = false;
}

}  // namespace morvane
