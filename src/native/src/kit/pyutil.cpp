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

bool int_param(PyObject *o, const char *param, long long min, long long *out) {
    if (!PyNumber_Check(o) || PyComplex_Check(o)) {
        raise_arg_type(param, "int", o);
        return false;
    }
    PyObject *i = PyNumber_Long(o);
    if (!i) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow > 0) v = (1LL << 62);
    if (overflow < 0 || v < min) v = min;
    *out = v;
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
