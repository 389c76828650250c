// The C-level face of morvane.constructive.common, for the provers that
// test or normalise every formula they take in: the module's functions
// behind plain function pointers, called without going through Python.
//
//   const common::Api *C = common::import_common_api();
#pragma once

#include <Python.h>

#include "kit/binding.hpp"
#include "kit/capsule.hpp"

namespace morvane::common {

inline constexpr int API_VERSION = 1;
inline constexpr const char *kCapsule = "morvane.constructive.common._C_API";

struct Api {
    int version;
    // The truth of _is_falsum, _is_verum and _is_atomic: 1, 0, or -1 with
    // an exception set.
    int (*is_falsum)(PyObject *formula);
    int (*is_verum)(PyObject *formula);
    int (*is_atomic)(PyObject *formula);
    // normalize_formula (new reference, or NULL with an exception set).
    PyObject *(*normalize)(PyObject *formula);
};

// The truth of `test` (one of the atom tests above) for `formula`; throws
// the pending Python exception on error.
inline bool holds(int (*test)(PyObject *), nanobind::handle formula) {
    int r = test(formula.ptr());
    check(r >= 0);
    return r != 0;
}

// Imports the module and its table (NULL with an exception set).
inline const Api *import_common_api() {
    return import_api<Api>("morvane.constructive.common", kCapsule, API_VERSION);
}

}  // namespace morvane::common
