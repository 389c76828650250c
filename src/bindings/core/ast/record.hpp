// The node classes as frozen records: field descriptors, the immutability
// guard, the description `dataclasses` reads (kit/native_record.hpp), the
// construction hook of derived records (__post_init__), __replace__, and
// pickling.
#pragma once

#include <Python.h>

#include "kit/pyutil.hpp"

namespace morvane::ast {

// The methods of the native base (__reduce__).
extern PyMethodDef node_methods[];

// Takes what the records need from `dataclasses` and adds `_rebuild` (the
// function pickles call) to `module`.  False with an exception set.
bool init_records(PyObject *module, PyObject *dataclasses);

// `class <name>(base)` of kind `kind` made by `metaclass`, a frozen record
// whose fields live in the native layout; `shadow_base` is the shadow record
// of the base (NULL for Term and Formula), and *shadow receives this
// class's.  New reference or NULL.
PyObject *make_class(PyObject *metaclass, int kind, PyObject *base, PyObject *shadow_base, Ref *shadow);

// A derived class may override the construction hook; the constructor runs
// the override once the node is built.  False with an exception set.
bool run_derived_post_init(PyObject *self);

}  // namespace morvane::ast
