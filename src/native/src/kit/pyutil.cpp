#include "kit/pyutil.hpp"

#include <string>

namespace morvane {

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

PyObject *int_number(PyObject *o, const char *param, long long min) {
    if (!PyNumber_Check(o) || PyComplex_Check(o)) {
        raise_arg_type(param, "int", o);
        return nullptr;
    }
    PyObject *i = PyNumber_Long(o);
    if (!i) return nullptr;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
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
    static thread_local std::string buf;
    PyObject *name = PyType_GetName(Py_TYPE(o));
    if (!name) {
        PyErr_Clear();
        buf = "?";
        return buf.c_str();
    }
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(name, &size);
    if (s) buf.assign(s, size_t(size));
    else {
        PyErr_Clear();
        buf = "?";
    }
    Py_DECREF(name);
    return buf.c_str();
}

}  // namespace morvane
