// Clauses out of formulas: `formula_to_clauses` reads a formula already in
// conjunctive normal form; `clauses_of_nnf` distributes a quantifier-free
// formula in negation normal form and reads its clauses in one go, without
// building the distributed formula (the pipeline's last two steps).  Each
// returns a new list of `Clause`, or NULL with an exception set.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

PyObject *formula_to_clauses(PyObject *formula);
PyObject *clauses_of_nnf(PyObject *formula);

}  // namespace morvane::clausifier
