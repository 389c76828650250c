// Unification and the admissibility test on Python objects: the words and
// substitutions read into native ones (symbols numbered by equality
// through the kit's bridge), the engine run (constructive/prefix/), and
// only the unifiers turned back into Python objects.  Both are C entry
// points: they also serve the capsule.
#pragma once

#include "bindings/constructive/prefix/state.hpp"

namespace morvane::prefix_module {

// A new list of the unifiers; NULL with an exception set.
PyObject *unify_py(PyObject *p1, PyObject *p2, PyObject *subst);
// 1 admissible, 0 not, -1 with an exception set.
int admissible_py(PyObject *tree, PyObject *subst);

}  // namespace morvane::prefix_module
