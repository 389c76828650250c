// Skolemization with the module's two counters, and their reset.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

// New reference or NULL with an exception set.  `signature` is None or an
// object whose register_constant / register_function receive the symbols.
PyObject *skolemize(PyObject *formula, PyObject *signature);

// Puts new counters starting at 0 into the module's namespace; false with
// an exception set.
bool reset_skolem_counters();

}  // namespace morvane::clausifier
