// PrefixedResolutionProver, ConstructiveResolutionProver and the entry
// functions: the native search while the prover's steps and the module's
// functions are its own, the step-by-step protocol otherwise.
#pragma once

#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

// Bound in Python as _search_refutation. S.native_search holds that method object, and
// is_native_search compares a prover's own attribute with it, so a subclass with a different
// search can be told apart.
nb::object search_refutation(nb::handle self, nb::handle target, nb::handle premises, nb::handle initial_clauses,
                             nb::handle tree, nb::handle multiplicity);
nb::object prefixed_prove(nb::handle self, nb::handle target, nb::handle premises);
void prefixed_init(nb::handle self, nb::handle max_multiplicity, nb::handle max_steps);

// The method and its limits are given here once, because facade_prove takes only the target and
// the premises.
void facade_init(nb::handle self, nb::handle method_name, nb::handle max_multiplicity, nb::handle max_steps,
                 nb::handle timeout_sec);
nb::object facade_prove(nb::handle self, nb::handle target, nb::handle premises);
nb::object prove_prefixed_resolution(nb::handle formula, nb::handle premises, nb::handle max_multiplicity,
                                     nb::handle max_steps);
nb::object prove_translation_resolution(nb::handle formula, nb::handle premises, nb::handle max_steps,
                                        nb::handle timeout_sec);
// Takes the limits of both functions above: max_multiplicity is a parameter of the prefixed one
// alone, timeout_sec of the translation one alone, and max_steps of both.
nb::object prove_resolution(nb::handle formula, nb::handle premises, nb::handle method_name,
                            nb::handle max_multiplicity, nb::handle max_steps, nb::handle timeout_sec);

}  // namespace morvane::resolution_module
