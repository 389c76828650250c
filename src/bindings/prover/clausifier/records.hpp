// Literals and clauses: their construction with the caches filled, the
// construction hooks, and their operations.  Every function returns a new
// reference, or NULL with an exception set.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

// Literal(atom, positive) (positive a truth value).
PyObject *new_literal(PyObject *atom, PyObject *positive);
// Clause(literals); `tautology` receives the clause's flag when not NULL.
PyObject *new_clause(PyObject *literals, bool *tautology = nullptr);
// Clause(literals) for a frozen set of literals known to hold no atom in
// both polarities, whose free variables are `free_vars` (a frozen set).
PyObject *new_clause_known(PyObject *literals, PyObject *free_vars);

// The construction hooks: fill the caches of a record made by its
// generated __init__.  Return None.
PyObject *literal_post_init(PyObject *self);
PyObject *clause_post_init(PyObject *self);

PyObject *literal_negate(PyObject *self);
PyObject *literal_substitute(PyObject *self, PyObject *subst);
PyObject *literal_to_string(PyObject *self);
PyObject *clause_substitute(PyObject *self, PyObject *subst);
PyObject *clause_to_string(PyObject *self);
// A new set of the members of the record's `_free_vars`.
PyObject *free_variables_of(PyObject *self);

}  // namespace morvane::clausifier
