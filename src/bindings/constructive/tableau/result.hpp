// What a proof gives back: the countermodel of an open branch and the
// result record.
//
// A countermodel is a ZelvikModel of the class this module finds under
// that name.  While that is zelvik's class with its own methods, the model
// is filled at once with what its operations would leave (the closure of
// the relation, the valuations carried upward); otherwise it is built
// through its operations one by one, so a replaced one sees every call.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

namespace morvane::tableau {

namespace nb = nanobind;

// Whether the module's ZelvikModel is the zelvik module's class with its
// own methods (so the prover may fill a model without calling them).
bool plain_model_class();

// A model of the plain class with these worlds, successors (indices) and
// valuations, as the model's own operations would leave it.
nb::object fill_model(const std::vector<nb::object> &worlds, const std::vector<std::vector<std::uint32_t>> &succ,
                      const std::vector<std::vector<nb::object>> &valuations);

// TableauProver._extract_countermodel: the model of a _BranchState.
nb::object extract_countermodel(nb::handle self, nb::handle state);

// Whether `model` forces every premise and not the target at the root
// world, by the model's own `evaluate`.
bool falsified_by(nb::handle model, nb::handle target, nb::handle premises, nb::handle root_world);

// The result record of a proof: the root closed as `closed`, the tree over
// it, and the countermodel (or None).
nb::object make_result(nb::handle target, nb::handle premises, nb::handle root, nb::handle closed,
                       nb::handle countermodel);

}  // namespace morvane::tableau
