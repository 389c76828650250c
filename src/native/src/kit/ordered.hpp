// Sets that remember the order in which members were added.
//
// A Python set iterates in an order of its own, which for most values
// depends on string hashing and so changes from process to process.  Code
// that must visit a set's members in a reproducible order adds them with
// `add` (or makes the set with `new_set`) and reads them back with
// `members`: the members in the order they were added, followed by any that
// reached the set some other way, in the set's own order.  The sets stay
// plain `set` objects; the order lives beside them, keyed by the set, and is
// dropped when the set dies.  Sets of other types (subclasses included) are
// left alone: `add` calls their `add`, `members` iterates them.
#pragma once

#include <Python.h>

namespace morvane::ordered {

// Adds `item` to `container`.  0, or -1 with an exception set.
int add(PyObject *container, PyObject *item);

// A new set of the items of `iterable` (NULL: an empty set), in that order.
PyObject *new_set(PyObject *iterable);

// The members of `container` in order, as a new list.  NULL on error.
PyObject *members(PyObject *container);

}  // namespace morvane::ordered
