// Canonical renumbering of bound variables.
#pragma once

#include <Python.h>

namespace morvane::ast {

// The module function: a copy of `formula` with the variables bound by
// Forall and Exists renamed to ids handed out in pre-order (new reference
// or NULL).
PyObject *canonicalize_bound_variables(PyObject *formula);

}  // namespace morvane::ast
