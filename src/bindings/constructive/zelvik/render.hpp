// The renderings of possible-worlds models (their dictionary and text)
// and the texts of the World record.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::zelvik {

namespace nb = nanobind;

nb::object to_dict(nb::handle self);
nb::object to_string(nb::handle self);

// The World record's text forms.
nb::object world_str(nb::handle self);
nb::object world_repr(nb::handle self);

}  // namespace morvane::zelvik
