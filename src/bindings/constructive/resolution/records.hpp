// PrefixedLiteral and PrefixedClause: their methods, and the native base of
// PrefixedClause, where a clause made by clausify_prefixed keeps its
// literals in the order they were added (outside its one field).
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

// The PyType_Spec of the native base type `_ClauseBase`.
extern PyType_Spec clause_base_spec;

// The literals of a clause in the order the search visits them.
nb::object ordered_literals(PyObject *clause);
// A PrefixedClause over `literal_set`, remembering `order` (a tuple) when given.
nb::object make_clause(PyObject *literal_set, PyObject *order = nullptr);
nb::object empty_clause();
nb::object make_literal(PyObject *prefix, PyObject *polarity, PyObject *atom);

nb::object literal_negate(nb::handle self);
nb::object literal_substitute(nb::handle self, nb::handle subst);
nb::object literal_variables(nb::handle self);
nb::object literal_constants(nb::handle self);

nb::object clause_literals(nb::handle self);
Py_ssize_t clause_len(nb::handle self);
nb::object clause_substitute(nb::handle self, nb::handle subst);
// The union of `which()` ("variables" or "constants") over the literals.
nb::object clause_union(nb::handle self, PyObject *which);

}  // namespace morvane::resolution_module
