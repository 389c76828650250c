// TessarProofResult's dictionary and text report.
#pragma once

#include "bindings/constructive/tessar/state.hpp"

namespace morvane::tessar_module {

nb::object result_to_dict(nb::handle self);
nb::object result_to_string(nb::handle self);

}  // namespace morvane::tessar_module
