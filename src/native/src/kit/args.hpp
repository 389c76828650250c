// Binding the arguments of a vectorcall to named parameters, the way a
// Python `def` does: positional arguments first, then keywords by name.
//
//   PyObject *v[3] = {nullptr, nullptr, Py_None};          // defaults
//   if (!bind_args("unify_terms", args, nargs, kwnames, {"t1", "t2", "subst"}, 2, v)) return NULL;
#pragma once

#include <Python.h>

#include <initializer_list>

namespace morvane {

// Fills `out[i]` (borrowed) for each parameter in `names`; the first
// `required` have no default, the others keep the value `out` holds on
// entry.  False with the interpreter's TypeError for a missing or extra
// argument or an unknown keyword.
bool bind_args(const char *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               std::initializer_list<const char *> names, int required, PyObject **out);

}  // namespace morvane
