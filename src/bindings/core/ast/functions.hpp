// The functions of the formula model over whole trees: free and bound
// variables, depth and size (canonical renumbering: canonical.hpp).
#pragma once

#include <Python.h>

namespace morvane::ast {

// Module functions (new references or NULL).
PyObject *free_variables(PyObject *node);
PyObject *bound_variables(PyObject *node);
PyObject *formula_depth(PyObject *formula);
PyObject *formula_size(PyObject *formula);

// Position of a second-order quantifier class name (ForallPred, ExistsPred,
// ForallFunc, ExistsFunc), or -1.
int second_order_index(PyObject *obj);

// The body of a second-order quantifier, its attribute `body` (new
// reference or NULL), and that attribute's interned name.
PyObject *body_of(PyObject *node);
PyObject *body_name();

}  // namespace morvane::ast
