// Whether an object still uses one of its class's native methods.
//
// A class made from C++ can do the work of several of its methods at once
// when none of them was replaced (by a derived class, by assigning to the
// class, or by an instance attribute); otherwise it calls them one by one, so
// the replacement sees every call.  `is_native(self, name, fn)` tells which:
// whether `self.<name>` is the method object `fn` bound to `self`.
#pragma once

#include <Python.h>

namespace morvane {

// 1 when `self.<name>` is `fn` bound to `self`, 0 when not, -1 with an
// exception set when the lookup fails.
int is_native(PyObject *self, PyObject *name, PyObject *fn);

}  // namespace morvane
