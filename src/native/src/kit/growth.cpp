#include "kit/growth.hpp"

#include "kit/memory.hpp"
#include "kit/nothrow.hpp"
#include "kit/pyutil.hpp"

namespace morvane {

bool Growth::look() {
    next_look_ = 2 * count_;
    if (memory_fits(2.0 * double(count_) * bytes_each_)) return true;
    raise_does_not_fit(what_);
    return false;
}

void name_memory_error(const char *where) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    bool bare = type == PyExc_MemoryError;
    if (bare && value) {
        Ref args(PyObject_GetAttrString(value, "args"));
        bare = args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 0;
        if (!args) PyErr_Clear();
    }
    if (!bare) {
        PyErr_Restore(type, value, tb);
        return;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Format(PyExc_MemoryError, "out of memory%s", where);
}

}  // namespace morvane
