// Literals and clauses: the classes, their construction with the caches
// filled, the construction hooks, and their operations.  Every function on
// objects returns a new reference, or NULL with an exception set.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::clausifier {

// Literal(atom, positive) (positive a truth value).
PyObject *new_literal(PyObject *atom, PyObject *positive);
// Clause(literals); `tautology` receives the clause's flag when not NULL.
PyObject *new_clause(PyObject *literals, bool *tautology = nullptr);
// Clause(literals) for a frozen set of literals known to hold no atom in
// both polarities, whose free variables are `free_vars` (a frozen set).
PyObject *new_clause_known(PyObject *literals, PyObject *free_vars);

// Defines the classes Literal and Clause in module `m` (frozen, slotted
// data classes whose construction hooks fill their caches); `formula` and
// `variable` are the formula model's classes, for their annotations.
void define_records(nanobind::module_ &m, nanobind::handle formula, nanobind::handle variable);

}  // namespace morvane::clausifier
