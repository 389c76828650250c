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
    // The parameters as `inspect` reads them, "($self, target, premises=None)"
    // (a node handler's are known without it).
    const char *text_signature = nullptr;
    // A function, not a method: called without `self`, never bound (a
    // module-level function made by the kit).
    bool function = false;
    const char *module = nullptr;  // __module__ (None when not given)
};

// A method object for `spec`; `owner` is the class name used in
// __qualname__ (null for a function).  New reference or NULL.
PyObject *make_method(const MethodSpec &spec, const char *owner);

// Whether `obj` is the package's own function `name` of module `module`: a
// function made by the kit (in any module: each module links its own kit,
// so their function types are alike but not one object), not something put
// in its place.  Lookup errors count as "no" and are cleared.
bool is_package_function(PyObject *obj, const char *module, const char *name);

// The value of a class's `__signature__`: `signature` (an inspect.Signature)
// read on the class `cls` itself, None on a class derived from it (whose own
// __init__ then speaks for it).  New reference or NULL.
PyObject *make_class_signature(PyObject *cls, PyObject *signature);

}  // namespace morvane
