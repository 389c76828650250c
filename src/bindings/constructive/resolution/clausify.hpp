// Prefixed clausification, and binary resolution and factoring of prefixed
// clauses, on Python objects: the module's functions, calling the
// normalisation, the formula tree, unification and the admissibility test
// as the module binds them when they run.
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

// The normalised premises, in order, as a new list: none when `premises` is
// None or empty (any value whose truth value is false).
nb::object normalized_list(nb::handle premises);
nb::object clausify_prefixed(nb::handle target, nb::handle premises, nb::handle multiplicity);
nb::object resolve_prefixed_clauses(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree);
nb::object factor_prefixed_clause(nb::handle clause, nb::handle subst, nb::handle tree);

// Whether two literals' polarities differ, and whether their atoms are equal.
bool polarities_differ(PyObject *a, PyObject *b);
bool same_atom(PyObject *a, PyObject *b);

}  // namespace morvane::resolution_module
