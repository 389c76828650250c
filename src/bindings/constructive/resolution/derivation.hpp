// The prefixed search in the engine (constructive/resolution/search.hpp),
// run without the interpreter lock, and the Python objects of the
// derivation found: its steps, clauses and substitutions.
#pragma once

#include "bindings/constructive/resolution/problem.hpp"

namespace morvane::resolution_module {

// A step id: `stem` and the number ("init_3", "s7").
nb::object step_id(const char *stem, unsigned long long n);
nb::object new_step(PyObject *id, PyObject *rule, PyObject *premise_ids, PyObject *clause, PyObject *subst,
                    PyObject *parents);
// The result of a successful search over `clauses` (Python clause objects).
nb::object build_result(Prepared &pr, const rs::Search &search, PyObject *target, PyObject *premises,
                        PyObject *clauses, PyObject *multiplicity);
// Runs the engine on a prepared problem: Proved or Failed; the other
// outcomes raise.
morvane::Outcome run_search(rs::Search &search);
// The proof at multiplicity `mult`, searched on the native tree of `f`, or None.
nb::object engine_prove(const mx::Formulas &f, PyObject *goal, PyObject *premises, long long mult);

}  // namespace morvane::resolution_module
