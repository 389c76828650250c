// Methods written in C++ for classes made at run time.
//
// A method object wraps one C++ function (or any callable) and behaves like
// a Python function in a class body: looked up on an instance it binds
// (`obj.meth(...)` passes `obj` first), looked up on the class it is itself,
// so it can be called with an explicit `self`, assigned to another class
// and bound there again.  Calls go through vectorcall, and the object can
// carry the abstract-method mark abc looks for.
#pragma once

#include <Python.h>

namespace morvane {

// A visitor handler: `self`, and the one argument `node` (by position or as
// the keyword `node`).  Returns a new reference or NULL.
using NodeFn = PyObject *(*)(PyObject *self, PyObject *node);
// Any other method: `args` excludes `self`; keyword names as for vectorcall.
using RawFn = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

struct MethodSpec {
    const char *name = nullptr;
    NodeFn node_fn = nullptr;     // one of node_fn,
    RawFn raw_fn = nullptr;       // raw_fn
    const char *doc = nullptr;
    bool abstract = false;        // carries __isabstractmethod__ = True
    PyObject *callable = nullptr; // or a callable that gets `self` first (borrowed)
};

// A method object for `spec`; `owner` is the class name used in
// __qualname__.  New reference or NULL.
PyObject *make_method(const MethodSpec &spec, const char *owner);

}  // namespace morvane
