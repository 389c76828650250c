// Small operations on Python containers that may be the built-in types or
// anything else with the same protocol: the built-in types take the direct
// C calls, other objects their methods.
#pragma once

#include <Python.h>

#include "kit/poll.hpp"

namespace morvane::containers {

// mapping[key] as a new reference; NULL without an exception when the key
// is missing (KeyError), NULL with one on any other error.
PyObject *lookup(PyObject *mapping, PyObject *key);

// s.add(item), l.append(item): 0, or -1 with an exception set.
int set_add(PyObject *s, PyObject *item);
int list_append(PyObject *l, PyObject *item);

// `target |= other` for `target` exactly a set, a tick per member when
// `other` is exactly a set or frozenset, so that a union of large sets lets
// other threads run and answers Ctrl-C; anything else goes through `|=`
// whole.  The members are those of `|=`, their order in the set may differ.
// New reference to the result, or NULL with an exception set.
PyObject *set_merge(PyObject *target, PyObject *other, Ticker &ticker);

// A new set of the members of the iterable `members`, each one that the
// exact dict `renaming` maps put in as its image, a tick per member.  New
// reference, or NULL with an exception set.
PyObject *renamed_members(PyObject *members, PyObject *renaming, Ticker &ticker);

}  // namespace morvane::containers
