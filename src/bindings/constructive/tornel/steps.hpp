// The search step by step on Python objects: when a prover's `_search` is
// not the native one, each native call takes one step and hands every
// premise to `self._search`, so the override sees every sequent.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tornel {

namespace nb = nanobind;

// Makes the thread slot the nested steps share (at module load).
void steps_ready();
// One step of the search of `seq`, the premises searched by `self._search`.
nb::object search_step(nb::handle self, nb::handle seq);

}  // namespace morvane::tornel
