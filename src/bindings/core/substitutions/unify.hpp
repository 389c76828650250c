// Unification of terms and atoms on Python objects: the module's
// unify_terms and unify_formulas.  New dictionary or NULL with an exception.
#pragma once

#include <Python.h>

namespace morvane::substitutions {

// `subst` is None or a dict (tested here).
PyObject *unify_terms(PyObject *t1, PyObject *t2, PyObject *subst);
PyObject *unify_formulas(PyObject *f1, PyObject *f2);

}  // namespace morvane::substitutions
