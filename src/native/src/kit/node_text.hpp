// The record form of formula nodes (their repr, "FunctionApp(sort=Ind,
// func='f', arity=1, args=(...), return_sort=Ind)"), measured and cut
// without being built.  A tree that shares subtrees can stand for a text far
// longer than memory holds; a message that quotes a node gives its head and
// says how long the whole is.
//
// Nodes whose class keeps the formula model's repr are read field by field
// (the fields in record order, each with its name); tuples as the
// interpreter prints them; anything else by its own repr.  Both walks use
// explicit stacks, so trees of any depth are measured and cut.
//
//   PyObject *n = node_repr_length(api, term);   // an int, or NULL
//   PyObject *head = node_repr_head(api, term, 4096);
#pragma once

#include <Python.h>

#include "kit/node.hpp"

namespace morvane {

// The characters (code points) of repr(o), each object that stands at
// several places of a shared tree measured once: a Python int (new
// reference), or NULL with an exception set.
PyObject *node_repr_length(const ast::Api *api, PyObject *o);

// The first `limit` characters of repr(o), built without going past them.
// New reference (a str) or NULL with an exception set.
PyObject *node_repr_head(const ast::Api *api, PyObject *o, Py_ssize_t limit);

}  // namespace morvane
