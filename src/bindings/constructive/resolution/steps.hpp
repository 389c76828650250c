// The step-by-step protocol of the prefixed prover: what the module looks
// up when a proof runs (a replaced `_search_refutation`, formula tree,
// unification, admissibility test, normalisation or falsum test), and the
// refutation search over Python objects, one level per call, that runs
// when one of them was replaced.
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

// Whether the searches may run on native data: the module still binds the
// formula tree, unification, the admissibility test, the normalisation and
// the falsum test it loaded.
bool natives_in_place();
// Whether `self._search_refutation` is still the module's own.
bool is_native_search(nb::handle self);
// The refutation of `clauses` (a list of Python clauses) through the
// module's functions as it binds them now: the steps (initial steps first),
// the id of the final step and the final substitution, as a tuple, or None.
nb::object step_search(nb::handle tree, PyObject *clauses);

}  // namespace morvane::resolution_module
