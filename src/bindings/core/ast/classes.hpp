// The native base of every node and the classes of the module: the
// VariableKind enumeration, Term and Formula, the twelve node classes, and
// the capsule table other modules reach them through.
#pragma once

#include <Python.h>

namespace morvane::ast {

// Creates the native base, VariableKind, Term, Formula and the twelve node
// classes, adds them to `module` and fills the capsule table.  Returns false
// with an exception set.
bool init_node_types(PyObject *module);

}  // namespace morvane::ast
