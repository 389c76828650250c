// TableauProver: the bounds, the node counter and prove().
//
// prove() runs the whole expansion in the engine (constructive/tableau/
// expansion.hpp) on the interned formulas, without the interpreter lock,
// and then makes the Python objects of the result (convert.hpp).  When a
// subclass or an instance replaced `_expand_branch`, `_check_clash` or
// `_next_node_id`, or the bounds are no integers, it goes through the
// prover's own steps instead (steps.hpp); a replaced `_extract_countermodel`
// gets the open branch as a `_BranchState`.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tableau {

namespace nb = nanobind;

void prover_init(nb::handle self, nb::handle max_depth, nb::handle max_worlds);
nb::object next_node_id(nb::handle self);
nb::object prove(nb::handle self, nb::handle target, nb::handle premises);
nb::object is_valid(nb::handle self, nb::handle target, nb::handle premises);
nb::object countermodel(nb::handle self, nb::handle target, nb::handle premises);
nb::object prove_tableau(nb::handle formula, nb::handle premises, nb::handle max_depth, nb::handle max_worlds);

}  // namespace morvane::tableau
