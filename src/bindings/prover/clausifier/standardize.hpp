// Standardisation of bound variables: every quantifier gets a variable of
// its own, numbered in pre-order above every id of the input.  New
// reference or NULL with an exception set.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

PyObject *standardize_variables(PyObject *formula);

}  // namespace morvane::clausifier
