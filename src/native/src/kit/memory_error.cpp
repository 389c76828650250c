/*
 * Takes the pending MemoryError out of the interpreter, looks at its class and arguments, and then
 * either raises a named one in its place or puts it back.
 */
#include "kit/memory_error.hpp"

#include "kit/nothrow.hpp"

namespace morvane {

PyObject *name_memory_error(const char *what) {
    // PyErr_ExceptionMatches needs a pending exception, so callers come here only after a failure.
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exc = PyErr_GetRaisedException();
#else
    PyObject *type, *exc, *tb;
    PyErr_Fetch(&type, &exc, &tb);
    // A fetched value may be NULL or not yet an instance; normalizing makes it one, so that its
    // args can be read.
    PyErr_NormalizeException(&type, &exc, &tb);
#endif
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *args = exc ? PyException_GetArgs(exc) : nullptr;
#else
    PyObject *args = exc && PyExceptionInstance_Check(exc) ? Py_XNewRef(((PyBaseExceptionObject *)exc)->args) : nullptr;
#endif
    // Only the interpreter's own class: a subclass says what it is by itself.
    bool bare = exc && Py_IS_TYPE(exc, (PyTypeObject *)PyExc_MemoryError) &&
                (!args || (PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 0));
    Py_XDECREF(args);
    if (bare) {
#if PY_VERSION_HEX < 0x030C0000
        // The fetch handed over these references; PyErr_Restore would take them back, but this
        // path has to drop them.
        Py_XDECREF(type);
        Py_XDECREF(tb);
#endif
        Py_XDECREF(exc);
        return raise_does_not_fit(what);
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    PyErr_Restore(type, exc, tb);
#endif
    return nullptr;
}

}  // namespace morvane
