// Distribution of disjunction over conjunction, on formula nodes.  New
// reference or NULL with an exception set (MemoryError when the result
// would not fit into the memory left).
#pragma once

#include <Python.h>

namespace morvane::clausifier {

PyObject *distribute_cnf(PyObject *formula);

}  // namespace morvane::clausifier
