#include "kit/poll.hpp"

#include <chrono>

namespace morvane {

namespace {

// Twice the interpreter's default switch interval (5 ms).
constexpr auto kReleasePeriod = std::chrono::milliseconds(10);

}  // namespace

void let_threads_run() {
    // One time for all threads, read and written under the interpreter lock
    // (not thread_local: see kit/thread_slot.hpp).  A thread that finds the
    // lock handed over lately by another skips its turn; the lock changes
    // hands at the same pace.
    static std::chrono::steady_clock::time_point last{};
    auto now = std::chrono::steady_clock::now();
    if (now - last < kReleasePeriod) return;
    PyThreadState *state = PyEval_SaveThread();
    PyEval_RestoreThread(state);
    last = std::chrono::steady_clock::now();
}

Budget::Poll signal_poll() {
    return [] {
        if (PyGILState_Check()) return pause_ok();
        PyGILState_STATE state = PyGILState_Ensure();
        bool ok = signals_ok();
        PyGILState_Release(state);
        return ok;
    };
}

bool clear_for_retry() {
    if (!PyErr_Occurred()) return true;
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    PyErr_Clear();
    return true;
}

PyObject *raise_for(Outcome outcome, const char *where) {
    switch (outcome) {
        case Outcome::Interrupted:
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            break;
        case Outcome::TooDeep:
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            break;
        case Outcome::OutOfMemory:
            PyErr_Format(PyExc_MemoryError, "out of memory%s", where);
            break;
        default:
            PyErr_SetString(PyExc_SystemError, "search outcome is not an error");
            break;
    }
    return nullptr;
}

}  // namespace morvane
