// The prover's protocol step by step on Python objects: TableauProver's
// `_expand_branch` and `_check_clash`, and prove() through them.
//
// This is the expansion as the prover's methods describe it: each call of
// `_expand_branch` tests the branch with `self._check_clash`, applies one
// rule instance to the branch state through the state's own methods, takes
// node ids from `self._next_node_id` and hands the child to
// `self._expand_branch`.  prove() goes this way when a subclass or an
// instance replaced one of those methods (or the bounds are no integers),
// so the replacement sees every call.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tableau {

namespace nb = nanobind;

nb::object expand_branch(nb::handle self, nb::handle state, nb::handle node, nb::handle depth);
nb::object check_clash(nb::handle self, nb::handle state);
// prove() through the prover's own steps; `premises` is a tuple.
nb::object prove_by_steps(nb::handle self, nb::handle target, nb::handle premises);

}  // namespace morvane::tableau
