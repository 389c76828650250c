// The refutation the engine found as the records of morvane.prover.proof:
// a ProofDAG of ProofStep records, parents before children.
#pragma once

#include <nanobind/nanobind.h>

#include "kit/bridge.hpp"
#include "prover/engine/saturate.hpp"

namespace morvane::engine {

namespace nb = nanobind;

// The ProofDAG of the refutation `prover` found, its texts printing the
// input's symbols as their values' str().  An invalid object when the
// budget stopped the work (its outcome says why); throws nb::python_error
// when a str() raised.
nb::object proof_dag(prover::Prover &prover, store::Bridge &bridge, Budget &budget);

}  // namespace morvane::engine
