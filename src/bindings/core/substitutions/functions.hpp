// The module's substitution functions on Python objects: the sort check of
// a mapping, substitution into terms and formulas, application and
// composition.  Each takes its arguments as the module's functions do and
// returns a new reference or NULL with an exception set.
#pragma once

#include <Python.h>

namespace morvane::substitutions {

PyObject *validate_mapping_sorts(PyObject *mapping);  // None
PyObject *substitute_term(PyObject *term, PyObject *mapping);
PyObject *substitute_formula(PyObject *formula, PyObject *mapping);
PyObject *apply_substitution(PyObject *subst, PyObject *term);
PyObject *compose_substitutions(PyObject *s1, PyObject *s2);
// substitute_term / substitute_formula without the result's kind check,
// computed on the formula store: equal subtrees of the result are one
// object (the transformer's identities are not kept).
PyObject *substitute_shared(PyObject *node, PyObject *mapping);

// The sort check alone, on a mapping known to be a dict: false with
// SortMismatchError at the first binding whose sorts are incompatible.
// With `pure`, it also tells whether the check ran no code of the caller's
// (keys, terms and sorts of the package's own classes), so that checking
// the same mapping again would find the same.
bool sorts_valid(PyObject *mapping, bool *pure = nullptr);

}  // namespace morvane::substitutions
