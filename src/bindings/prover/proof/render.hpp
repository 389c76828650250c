// The renderings of the proof records: their dictionaries and texts.  Each
// takes the record (`self`) and throws nb::python_error when a call on it
// raises.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::proof {

namespace nb = nanobind;

// ProofStep.to_dict(): {"id", "rule", "parents" (a new list), "clause"}.
nb::object step_to_dict(nb::handle self);
// ProofStep.to_string(): "[id] clause (rule from p1, p2)", without
// " from ..." when the step has no parents.
nb::object step_to_string(nb::handle self);
// ProofDAG.to_dict(): {"steps": [each step's to_dict()], "root"}.
nb::object dag_to_dict(nb::handle self);
// ProofDAG.to_string(): a title line, then each step's to_string()
// indented by two spaces.
nb::object dag_to_string(nb::handle self);

}  // namespace morvane::proof
