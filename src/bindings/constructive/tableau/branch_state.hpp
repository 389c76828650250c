// The methods of _BranchState: what one branch of a tableau knows (worlds,
// relation, signed formulas, applied rules) on Python containers.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tableau {

namespace nb = nanobind;

nb::object state_copy(nb::handle self);
void state_add_world(nb::handle self, nb::handle world);
void state_add_relation(nb::handle self, nb::handle source, nb::handle target);
void state_add_t_formula(nb::handle self, nb::handle world, nb::handle formula);
void state_add_f_formula(nb::handle self, nb::handle world, nb::handle formula);

}  // namespace morvane::tableau
