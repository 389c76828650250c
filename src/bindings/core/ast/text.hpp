// The text form of a node: the record form (class name, then the fields
// as name=value in field order), built without deep recursion into the
// children and measured before a shared tree's text outgrows memory.
#pragma once

#include <Python.h>

namespace morvane::ast {

// The native base's tp_repr (an entry point of the interpreter,
// kit/nothrow.hpp).
PyObject *node_repr(PyObject *self);

}  // namespace morvane::ast
