// The lines the result reports of the prefixed provers share (the matrix
// prover and prefixed resolution), added to a Lines:
//
//   Status: VALID (Intuitionistically Proven)        or  Status: UNPROVABLE
//   Multiplicity: 2
//   Prefix Substitution:                             (when it binds anything)
//     sigma(V1) = c0.c1
#pragma once

#include <Python.h>

#include "kit/lines.hpp"
#include "kit/poll.hpp"

namespace morvane::report {

// "Status: " and `proven` for a valid result, "Status: UNPROVABLE" otherwise.
void status(Lines &out, bool valid, const char *proven = "VALID (Intuitionistically Proven)");
// "Multiplicity: " and str(multiplicity).
void multiplicity(Lines &out, PyObject *multiplicity);
// The bindings of a prefix substitution's `mapping`, in its order, each
// variable's and symbol's `name`; nothing for an empty mapping.  `ticker`
// counts the symbols.
void substitution(Lines &out, PyObject *subst, Ticker &ticker);

}  // namespace morvane::report
