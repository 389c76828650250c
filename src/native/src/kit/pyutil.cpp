/*
 * Checks and converts Python arguments for native code, reporting failure as null or false with an
 * exception set. Functions that return an object hand the caller a new reference, except
 * expect_str, which passes on the one it was given. The error messages take the class name from
 * type_name, whose text lives in shared buffers and must be used promptly.
 */
#include "kit/pyutil.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace morvane {

// None passes through unchanged. An int subclass is converted too, so True comes back as the plain
// int 1, and a float is truncated: 2.7 gives 2.
PyObject *expect_int(PyObject *value) {
    if (value == Py_None) { Py_INCREF(value); return value; }
    if (PyLong_CheckExact(value)) { Py_INCREF(value); return value; }
    if (PyNumber_Check(value)) return PyNumber_Long(value);
    PyErr_Format(PyExc_TypeError, "Expected int, got %.200s", type_name(value));
    return nullptr;
}

bool expect_exact(PyObject *value, PyTypeObject *tp, const char *expected) {
    if (value == Py_None || Py_IS_TYPE(value, tp)) return true;
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", expected, type_name(value));
    return false;
}

// Takes over the reference to value: a str is handed back, anything else is released after the
// message has used it. A null passes through, so a failed call can be wrapped directly and its
// exception survives.
PyObject *expect_str(PyObject *value, const char *what) {
    if (!value || PyUnicode_Check(value)) return value;
    PyErr_Format(PyExc_TypeError, "expected str from %s, got %.200s", what, type_name(value));
    Py_DECREF(value);
    return nullptr;
}

bool unpack_pair(PyObject *value, PyObject **out) {
    PyObject *it = PyObject_GetIter(value);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type_name(value));
        }
        return false;
    }
    PyObject *items[3] = {};
    int n = 0;
    // Asking for a third item is enough to detect too many values, so even an endless iterator is
    // stopped after three. n ends as the number of items obtained.
    for (; n < 3; ++n) {
        items[n] = PyIter_Next(it);
        if (!items[n]) break;
    }
    Py_DECREF(it);
    bool ok = !PyErr_Occurred();
    if (ok && n < 2) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", n);
    if (ok && n > 2) PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (!ok || n != 2) {
        for (PyObject *item : items) Py_XDECREF(item);
        return false;
    }
    out[0] = items[0];
    out[1] = items[1];
    return true;
}

PyObject *snapshot(PyObject *iterable, const char *message) {
    if (PyTuple_Check(iterable)) return Py_NewRef(iterable);
    if (PyList_Check(iterable)) return PyList_AsTuple(iterable);
    PyObject *seq = PySequence_Fast(iterable, message);  // a new list nobody else holds
    if (!seq) return nullptr;
    PyObject *t = PyList_AsTuple(seq);
    Py_DECREF(seq);
    return t;
}

// Values below min are raised to it, while large ones are kept whole: with min 0, -5 gives 0 and
// 2**70 stays 2**70.
PyObject *int_number(PyObject *o, const char *param, long long min) {
    if (!PyNumber_Check(o) || PyComplex_Check(o)) {
        raise_arg_type(param, "int", o);
        return nullptr;
    }
    PyObject *i = PyNumber_Long(o);
    if (!i) return nullptr;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    // Overflow also yields -1 but sets no exception, so it goes on to the range check below.
    if (v == -1 && PyErr_Occurred()) {
        Py_DECREF(i);
        return nullptr;
    }
    if (overflow < 0 || (overflow == 0 && v < min)) {
        Py_DECREF(i);
        return PyLong_FromLongLong(min);
    }
    return i;
}

// A value too large for long long is stored as 1LL << 62. On failure out is left untouched.
bool int_param(PyObject *o, const char *param, long long min, long long *out) {
    PyObject *i = int_number(o, param, min);
    if (!i) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) return false;
    *out = overflow > 0 ? (1LL << 62) : v;
    return true;
}

}  // namespace morvane

namespace morvane {

const char *type_name(PyObject *o) {
    // A few fixed buffers, used in turn, guarded by the interpreter lock: no
    // thread-local storage (its first use in a thread allocates, and fails
    // fatally when memory is short, which is when error messages are made)
    // and no allocation.  A name longer than a buffer (no class has one) is
    // cut at a character.
    static char bufs[4][4096];
    // A returned name is overwritten by the fourth call after it, so one message can safely hold
    // up to four names.
    static unsigned next = 0;
    char *buf = bufs[next++ % 4];
    std::strcpy(buf, "?");
    PyObject *name = PyType_GetName(Py_TYPE(o));
    if (!name) {
        PyErr_Clear();
        return buf;
    }
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(name, &size);
    if (s) {
        // One byte is kept for the terminator. If a two-byte character fills bytes 4094 and 4095,
        // n starts at 4095, finds a continuation byte there and steps back to 4094, dropping the
        // character whole.
        std::size_t n = std::min(std::size_t(size), sizeof bufs[0] - 1);
        while (n < std::size_t(size) && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buf, s, n);
        buf[n] = 0;
    } else {
        PyErr_Clear();
    }
    Py_DECREF(name);
    return buf;
}

}  // namespace morvane
