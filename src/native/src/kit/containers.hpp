// Small operations on Python containers that may be the built-in types or
// anything else with the same protocol: the built-in types take the direct
// C calls, other objects their methods.
#pragma once

#include <Python.h>

namespace morvane::containers {

// mapping[key] as a new reference; NULL without an exception when the key
// is missing (KeyError), NULL with one on any other error.
PyObject *lookup(PyObject *mapping, PyObject *key);

// s.add(item), l.append(item): 0, or -1 with an exception set.
int set_add(PyObject *s, PyObject *item);
int list_append(PyObject *l, PyObject *item);

}  // namespace morvane::containers
