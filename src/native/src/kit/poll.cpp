#include "kit/poll.hpp"

namespace morvane {

Budget::Poll signal_poll() {
    return [] {
        if (PyGILState_Check()) return signals_ok();
        PyGILState_STATE state = PyGILState_Ensure();
        bool ok = signals_ok();
        PyGILState_Release(state);
        return ok;
    };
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
