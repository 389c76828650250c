// The whole clausal pipeline.  New list of `Clause`, or NULL with an
// exception set.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

PyObject *to_cnf(PyObject *formula, PyObject *signature);
PyObject *negate_and_clausify(PyObject *formula, PyObject *signature);

}  // namespace morvane::clausifier
