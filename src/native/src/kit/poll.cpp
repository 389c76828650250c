#include "kit/poll.hpp"

#include <chrono>
#include <cstddef>

namespace morvane {

namespace {

// Twice the interpreter's default switch interval (5 ms).
constexpr auto kReleasePeriod = std::chrono::milliseconds(10);

// By thread: how many exceptions signal handlers raised at signals_ok.
// Every module links its own copy of the kit, and a fast path of one module
// polls in another's code (a walk computing free variables, say): the count
// stands in the interpreter's dictionary of the thread's state, under one
// key for all of them (not in a ThreadSlot, whose key each copy makes for
// itself).  The error pending, if any, is set aside meanwhile; a count that
// cannot be read is 0.
PyObject *count_key() {
    static PyObject *key = nullptr;
    if (!key) {
        key = PyUnicode_InternFromString("morvane.kit.poll.handler_errors");
        if (!key) PyErr_Clear();
    }
    return key;
}

std::size_t handler_error_count() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    std::size_t count = 0;
    PyObject *dict = PyThreadState_GetDict(), *key = count_key();
    PyObject *held = dict && key ? PyDict_GetItemWithError(dict, key) : nullptr;  // a str key: no Python code
    if (held && PyLong_CheckExact(held)) count = PyLong_AsSize_t(held);
    if (count == std::size_t(-1)) count = 0;
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return count;
}

void count_handler_error() {
    std::size_t count = handler_error_count() + 1;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *dict = PyThreadState_GetDict(), *key = count_key();
    PyObject *held = dict && key ? PyLong_FromSize_t(count) : nullptr;
    if (held) PyDict_SetItem(dict, key, held);
    Py_XDECREF(held);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
}

// The kinds of error clear_for_retry clears, made on first use: TypeError,
// AssertionError, RecursionError and the package's MorvaneError (left out
// if it cannot be had).
PyObject *own_error_kinds() {
    static PyObject *kinds = nullptr;
    if (kinds) return kinds;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *module = PyImport_ImportModule("morvane.core.exceptions");
    PyObject *base = module ? PyObject_GetAttrString(module, "MorvaneError") : nullptr;
    Py_XDECREF(module);
    if (base && PyType_Check(base) && PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(base),
                                                      reinterpret_cast<PyTypeObject *>(PyExc_Exception)))
        kinds = PyTuple_Pack(4, PyExc_TypeError, PyExc_AssertionError, PyExc_RecursionError, base);
    Py_XDECREF(base);
    PyErr_Clear();
    if (!kinds) kinds = PyTuple_Pack(3, PyExc_TypeError, PyExc_AssertionError, PyExc_RecursionError);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return kinds;
}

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

bool signals_ok() {
    if (PyErr_CheckSignals() == 0) return true;
    count_handler_error();
    return false;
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

RetryMark::RetryMark() : count_(handler_error_count()) { own_error_kinds(); }

bool RetryMark::handler_raised() const { return handler_error_count() != count_; }

bool clear_for_retry(const RetryMark &mark) {
    if (!PyErr_Occurred()) return true;
    PyObject *kinds = own_error_kinds();
    if (mark.handler_raised() || !kinds || !PyErr_ExceptionMatches(kinds)) return false;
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
