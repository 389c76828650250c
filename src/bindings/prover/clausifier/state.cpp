/*
 * Defines the single State object that all clausifier translation units share.
 */
#include "bindings/prover/clausifier/state.hpp"

namespace morvane::clausifier {

State S;

}  // namespace morvane::clausifier
