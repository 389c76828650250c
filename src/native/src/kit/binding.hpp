// Small helpers for the binding layer (nanobind on top of the C API): one
// way to turn a C API result into an object or an exception, interned
// strings, names taken over from other modules.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>

#include "kit/nothrow.hpp"

namespace morvane {

namespace nb = nanobind;

// A new reference from the C API as an object; NULL raises the pending
// Python exception as nb::python_error.
inline nb::object check(PyObject *result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// Throws the pending Python exception when `ok` is false.
inline void check(bool ok) {
    if (!ok) throw nb::python_error();
}

// An interned string, kept for the life of the process.
inline PyObject *intern(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

// A tuple of interned strings (keyword names for vectorcall), kept for the
// life of the process.
PyObject *keyword_names(std::initializer_list<const char *> names);

// `from module import names...` into `target`, in the given order.
void import_names(nb::handle target, const char *module, std::initializer_list<const char *> names);

// The body of a C-level entry point (a capsule function) written with the
// throwing helpers: the result of `f`, or `failed` with the Python exception
// set (MemoryError "out of memory{where}" for std::bad_alloc).
template <class F, class R>
R c_entry(F &&f, R failed, const char *where = "") {
    return no_throw(where, failed, std::forward<F>(f));
}

// A strong reference kept for the life of the process (module state).
inline PyObject *keep(nb::handle o) { return o.inc_ref().ptr(); }

}  // namespace morvane
