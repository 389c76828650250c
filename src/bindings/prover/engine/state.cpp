/*
 * Defines the single State object that the engine's translation units share.
 */
#include "bindings/prover/engine/state.hpp"

namespace morvane::engine {

State S;

}  // namespace morvane::engine
