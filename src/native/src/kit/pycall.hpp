// One-line calls of the C API that raise the pending Python exception as
// nb::python_error, for bindings that work on Python objects a lot.
#pragma once

#include <nanobind/nanobind.h>

#include "kit/binding.hpp"

namespace morvane::py {

namespace nb = nanobind;

inline nb::object getattr(PyObject *o, PyObject *name) { return check(PyObject_GetAttr(o, name)); }

// bool(fn(arg))
inline bool truth(PyObject *fn, PyObject *arg) {
    nb::object r = check(PyObject_CallOneArg(fn, arg));
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0) throw nb::python_error();
    return t != 0;
}

// bool(o)
inline bool is_true(nb::handle o) {
    int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw nb::python_error();
    return t != 0;
}

inline nb::object new_int(long long v) { return check(PyLong_FromLongLong(v)); }

inline bool equal(PyObject *a, PyObject *b) {
    int r = PyObject_RichCompareBool(a, b, Py_EQ);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

inline bool isinstance(PyObject *o, PyObject *cls) {
    int r = PyObject_IsInstance(o, cls);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// The items of an iterable as a new list.
inline nb::object as_list(PyObject *o) { return check(PySequence_List(o)); }

}  // namespace morvane::py
