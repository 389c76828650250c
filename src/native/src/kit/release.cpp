#include "kit/release.hpp"

#include <vector>

namespace morvane {

namespace {

struct Parked {
    bool draining = false;
    std::vector<PyObject *> refs;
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
            p.refs.push_back(o);
        } catch (...) {
            Py_DECREF(o);  // out of memory: drop it here after all
        }
        return;
    }
    p.draining = true;
    Py_DECREF(o);
    while (!p.refs.empty()) {
        PyObject *next = p.refs.back();
        p.refs.pop_back();
        Py_DECREF(next);
    }
    // A wide structure can leave a large buffer behind: give it back.
    if (p.refs.capacity() > 4096) std::vector<PyObject *>().swap(p.refs);
    p.draining = false;
}

}  // namespace morvane
