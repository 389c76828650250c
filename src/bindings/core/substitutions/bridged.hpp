// Unification of Python terms through the formula store: the terms are
// interned (equal subterms become one id, so shared and equal subterms are
// compared and walked once), unified by the store engine without the
// interpreter lock, and the unifier comes back as a dictionary of Python
// nodes.  Errors carry the module's messages.  For what the engine does not
// take (terms of derived classes or other objects, a supplied substitution
// that is not in solved form) the caller runs the step-by-step path.
#pragma once

#include <Python.h>

namespace morvane::substitutions {

// New dictionary, NULL with an exception, or kGiveUp (walk.hpp).
// `subst` is None or a dict.
PyObject *bridged_unify_terms(PyObject *t1, PyObject *t2, PyObject *subst);
PyObject *bridged_unify_formulas(PyObject *f1, PyObject *f2);

// `node` with the mapping (a dict, validated already) applied, computed on
// the formula store: equal to the transformer's result, with equal subtrees
// of the result one object.  New reference, NULL, or kGiveUp.
PyObject *bridged_substitute(PyObject *node, PyObject *mapping);

}  // namespace morvane::substitutions
