// The mating search in the engine (constructive/tessar/search.hpp): the
// tree of one multiplicity set up through the matrix module's capsule, the
// paths listed and searched without the interpreter lock, and the Python
// objects of the proof found.
#pragma once

#include "bindings/constructive/tessar/state.hpp"

namespace morvane::tessar_module {

// The proof at multiplicity `mult` of the formulas `f`, or None.
nb::object engine_prove(const mx::Formulas &f, long long mult);

}  // namespace morvane::tessar_module
