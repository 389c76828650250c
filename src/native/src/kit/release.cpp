#include "kit/release.hpp"

#include <vector>

namespace morvane {

namespace {

// Per thread: whether a release_flat is running, and the references parked
// meanwhile (made on first use; plain data, so the thread-local access is cheap).
struct Parked {
    bool draining = false;
    std::vector<PyObject *> *refs = nullptr;
};

thread_local Parked t_parked;

}  // namespace

void release_flat_last(PyObject *o) {
    if (!o) return;
    Parked &p = t_parked;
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
