// One-line calls of the C API that raise the pending Python exception as
// nb::python_error, for bindings that work on Python objects a lot.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <utility>

#include "kit/binding.hpp"
#include "kit/containers.hpp"
#include "kit/override.hpp"
#include "kit/pyutil.hpp"

namespace morvane::py {

namespace nb = nanobind;

inline nb::object getattr(PyObject *o, PyObject *name) { return check(PyObject_GetAttr(o, name)); }

// bool(fn(arg))
inline bool truth(PyObject *fn, nb::handle arg) {
    nb::object r = check(PyObject_CallOneArg(fn, arg.ptr()));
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

// Whether `self.<name>` is still the native method `fn` bound to `self`
// (kit/override.hpp): false once a subclass, the class or the instance
// replaced it.
inline bool uses_native(nb::handle self, PyObject *name, PyObject *fn) {
    int r = is_native(self.ptr(), name, fn);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// The items of an iterable as a new list.
inline nb::object as_list(PyObject *o) { return check(PySequence_List(o)); }

// `value` when it is a str; TypeError "expected str from {what}, got ..."
// otherwise (see morvane::expect_str).
inline nb::object text(nb::object value, const char *what) {
    return check(expect_str(value.release().ptr(), what));
}

// The UTF-8 bytes of `value`, which must be a str (as `text`).
inline std::string utf8(nb::handle value, const char *what) {
    if (!PyUnicode_Check(value.ptr())) text(nb::borrow(value), what);
    Py_ssize_t n = 0;
    const char *s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (!s) throw nb::python_error();
    return std::string(s, std::size_t(n));
}

// `first, second = value`, with the interpreter's messages.
inline std::pair<nb::object, nb::object> pair(PyObject *value) {
    PyObject *out[2];
    check(unpack_pair(value, out));
    return {nb::steal(out[0]), nb::steal(out[1])};
}

// `item in container`.
inline bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// mapping[key] (kit/containers.hpp), or an invalid object when the key is missing.
inline nb::object lookup(nb::handle mapping, nb::handle key) {
    PyObject *v = containers::lookup(mapping.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return nb::steal(v);
}

// self.name(*args), the last values of `args` passed by the keywords named
// in `kwnames` (a tuple from keyword_names, or null); at most seven values.
inline nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args = {},
                              PyObject *kwnames = nullptr) {
    PyObject *argv[8] = {self.ptr()};
    std::size_t n = 1;
    for (PyObject *a : args) argv[n++] = a;
    const std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_VectorcallMethod(name, argv, (n - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

}  // namespace morvane::py
