// TessarProver: `prove` runs the engine while the prover's steps are its
// own, and the search level by level through its methods otherwise.
#pragma once

#include "bindings/constructive/tessar/state.hpp"

namespace morvane::tessar_module {

nb::object prove(nb::handle self, nb::handle target, nb::handle premises);
void prover_init(nb::handle self, nb::handle bound);

}  // namespace morvane::tessar_module
