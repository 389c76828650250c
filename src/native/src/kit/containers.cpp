/*
 * Gives exact built-in containers a direct path and sends subclasses and look-alikes through their
 * own methods, so overridden behaviour still counts. The two set walks tick once per member and
 * stop at the first failure.
 */
#include "kit/containers.hpp"

namespace morvane::containers {

PyObject *lookup(PyObject *mapping, PyObject *key) {
    if (PyDict_CheckExact(mapping)) {
        PyObject *v = PyDict_GetItemWithError(mapping, key);
        // The dict hands out a borrowed reference, so a new one is taken to match the other
        // branch.
        return v ? Py_NewRef(v) : nullptr;
    }
    PyObject *v = PyObject_GetItem(mapping, key);
    if (!v && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    return v;
}

int set_add(PyObject *s, PyObject *item) {
    if (PySet_CheckExact(s)) return PySet_Add(s, item);
    PyObject *r = PyObject_CallMethod(s, "add", "O", item);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

PyObject *set_merge(PyObject *target, PyObject *other, Ticker &ticker) {
    if (!PySet_CheckExact(target) || !(PySet_CheckExact(other) || PyFrozenSet_CheckExact(other)))
        return PyNumber_InPlaceOr(target, other);
    PyObject *it = PyObject_GetIter(other);
    if (!it) return nullptr;
    bool ok = true;
    while (PyObject *v = PyIter_Next(it)) {
        ok = PySet_Add(target, v) == 0 && ticker.tick();
        Py_DECREF(v);
        if (!ok) break;
    }
    Py_DECREF(it);
    // The iterator returns null both at its end and on an error, so only the pending exception
    // tells them apart. Members added before a failure stay in `target`.
    if (!ok || PyErr_Occurred()) return nullptr;
    return Py_NewRef(target);
}

int list_append(PyObject *l, PyObject *item) {
    if (PyList_CheckExact(l)) return PyList_Append(l, item);
    PyObject *r = PyObject_CallMethod(l, "append", "O", item);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

PyObject *renamed_members(PyObject *members, PyObject *renaming, Ticker &ticker) {
    PyObject *out = PySet_New(nullptr);
    PyObject *it = out ? PyObject_GetIter(members) : nullptr;
    if (!it) {
        Py_XDECREF(out);
        return nullptr;
    }
    bool ok = true;
    while (PyObject *v = PyIter_Next(it)) {
        PyObject *to = ticker.tick() ? PyDict_GetItemWithError(renaming, v) : nullptr;
        // Null without an exception means no renaming, and the member itself goes in. Images may
        // coincide: {a, b} with a renamed to b gives {b}.
        ok = (to || !PyErr_Occurred()) && PySet_Add(out, to ? to : v) == 0;
        Py_DECREF(v);
        if (!ok) break;
    }
    Py_DECREF(it);
    if (!ok || PyErr_Occurred()) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

}  // namespace morvane::containers
