// The native substitution walk over Python formula nodes.
//
// It does what an unmodified SubstitutionTransformer's `visit` does, handler
// by handler, in one explicit-stack walk: the same results (new applications,
// atoms and quantifiers; the input's own variables and constants; the
// mapping's own replacement objects), the same renaming of bound variables
// that a replacement would capture, the same use of the caller's dictionary
// and scope set (an entry bound by a quantifier is taken out while its body
// is walked and put back last), also when the walk fails.  A subtree object
// met again in the same scope is substituted once.  A body whose bound
// variable is renamed is not copied first: the renaming is carried down
// the walk (fresh.hpp finds the fresh variable), so a formula renamed at
// every level costs its size.
//
// It gives up on anything out of the ordinary (a node of another class, a
// failed check or construction): the caller then runs the ordinary
// step-by-step path, which raises the error the user is to see.
#pragma once

#include <Python.h>

#include <cstddef>

namespace morvane::substitutions {

// What `native_substitute` returns when the ordinary path must run instead
// (borrowed sentinel, never a result).
extern PyObject *const kGiveUp;

// Substitutes `mapping` (an exact dict) into `node`; `scope` is the scope
// set of the transformer (an exact set), or NULL for a new empty one.
// Returns a new reference, kGiveUp, or NULL with an exception that must not
// be retried (an interrupt, memory exhaustion).  With `made`, the number of
// nodes the walk made goes there.
PyObject *native_substitute(PyObject *node, PyObject *mapping, PyObject *scope, std::size_t *made = nullptr);

// Whether the module's class is as it was defined, so that a native walk
// stands in for a visit of one of its instances: 1 yes, 0 no, -1 error.
int class_as_defined();

}  // namespace morvane::substitutions
