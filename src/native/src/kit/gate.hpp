// Watching a class for changes.
//
// A native fast path may stand in for a chain of Python-level lookups (the
// handlers of a visitor, its helper methods, its dispatch table) only while
// nobody could tell the difference.  A `ClassGate` records what a fixed list
// of names resolves to on a class, and answers whether that still holds:
// the lookups are repeated only when the type's version tag moved (it moves
// whenever the class or one of its bases is changed).
//
//   ClassGate gate;
//   gate.watch(cls, {S.names.visit, S.names.visit_variable});   // at import
//   ...
//   int same = gate.unchanged();                                // per call
//   if (same < 0) return NULL;
//   if (same && gate.plain_instance(self)) { ...native path... }
#pragma once

#include <Python.h>

#include <initializer_list>
#include <vector>

#include "kit/pyutil.hpp"

namespace morvane {

class ClassGate {
  public:
    // Records what each of `names` resolves to on `cls` now (a name that is
    // absent is recorded as absent).  Once per gate.  False with an
    // exception set.
    bool watch(PyObject *cls, std::initializer_list<PyObject *> names);
    bool watch(PyObject *cls, const std::vector<PyObject *> &names);

    // 1 when attribute lookup on instances is the ordinary one and every
    // watched name resolves as recorded; 0 when not; -1 with an exception.
    int unchanged();

    // Whether `self` is exactly of the watched class and nothing in its own
    // dictionary shadows a watched name.
    bool plain_instance(PyObject *self) const;

    PyTypeObject *cls() const { return cls_; }
    // What watched name `i` resolved to (borrowed; NULL when absent).
    PyObject *recorded(size_t i) const { return recorded_[i]; }

  private:
    PyObject *lookup(size_t i) const;  // new reference; NULL without an exception when absent

    // Strong references kept for the life of the process: gates are module
    // state, which is never freed (the interpreter is gone by the time
    // static destructors run).
    PyTypeObject *cls_ = nullptr;
    std::vector<PyObject *> names_;
    std::vector<PyObject *> recorded_;
    PyObject *name_set_ = nullptr;  // frozenset of the watched names
    unsigned int tag_ = 0;
};

}  // namespace morvane
