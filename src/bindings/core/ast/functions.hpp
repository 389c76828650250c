// The functions of the formula model over whole trees: free and bound
// variables, depth and size, canonical renumbering of bound variables.
#pragma once

#include <Python.h>

namespace morvane::ast {

// Module functions (new references or NULL).
PyObject *free_variables(PyObject *node);
PyObject *bound_variables(PyObject *node);
PyObject *formula_depth(PyObject *formula);
PyObject *formula_size(PyObject *formula);
PyObject *canonicalize_bound_variables(PyObject *formula);

// Position of a second-order quantifier class name (ForallPred, ExistsPred,
// ForallFunc, ExistsFunc), or -1.
int second_order_index(PyObject *obj);

}  // namespace morvane::ast
