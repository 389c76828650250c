/*
 * Compares by identity the function and receiver of a freshly looked-up bound method, keeping no
 * reference afterwards.
 */
#include "kit/override.hpp"

namespace morvane {

int is_native(PyObject *self, PyObject *name, PyObject *fn) {
    PyObject *m = PyObject_GetAttr(self, name);
    if (!m) return -1;
    int same = PyMethod_Check(m) && PyMethod_GET_FUNCTION(m) == fn && PyMethod_GET_SELF(m) == self;
    Py_DECREF(m);
    return same;
}

}  // namespace morvane
