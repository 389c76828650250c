// TornelProver: prove() and the whole search of a sequent in the engine.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tornel {

namespace nb = nanobind;

// The whole search of `seq` in the engine: its proof node, or None.
nb::object engine_search(nb::handle seq);
// True when `self._search` is the native `_search` of TornelProver bound to
// `self`, that is when neither a subclass nor an instance attribute replaced it.
bool uses_native_search(nb::handle self);
// self._search(seq).
nb::object call_search(nb::handle self, nb::handle seq);
// TypeError unless `premises` is a list or None.
void check_premises(nb::handle premises);
// prove() of a prover object; `self` is null for a plain TornelProver.
nb::object prove(nb::handle self, nb::handle target, nb::handle premises);
// is_provable() of a prover object: its prove() found a tree.
bool is_provable(nb::handle self, nb::handle target, nb::handle premises);

}  // namespace morvane::tornel
