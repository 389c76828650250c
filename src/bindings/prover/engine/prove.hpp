// TheoremProver.prove: the bounds of a call, the input read into the
// formula store, the engine's search without the interpreter lock, and the
// outcome as a ProofDAG or an exception.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::engine {

namespace nb = nanobind;

nb::object prove(nb::handle self, nb::handle target, nb::handle premises, nb::handle max_steps,
                 nb::handle timeout_sec);

}  // namespace morvane::engine
