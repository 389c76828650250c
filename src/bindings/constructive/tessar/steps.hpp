// The mating search on Python objects, one level at a time: what a prover
// whose `_search_mating` or `_find_connections_in_path` was replaced runs.
// The native `_search_mating` does one level and hands the next to
// `self._search_mating`, listing candidates through
// `self._find_connections_in_path`.
#pragma once

#include "bindings/constructive/tessar/state.hpp"

namespace morvane::tessar_module {

nb::object find_connections(nb::handle self, nb::handle path);
nb::object search_level(nb::handle self, nb::handle tree, nb::handle remaining, nb::handle conns, nb::handle subst);
// Whether `self.<name>` is still `native`.
inline bool is_native(nb::handle self, PyObject *name, PyObject *native) {
    return morvane::py::uses_native(self, name, native);
}

}  // namespace morvane::tessar_module
