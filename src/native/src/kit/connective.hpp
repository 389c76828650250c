// Reading the propositional connectives of a formula object.
//
// A node of the formula model is a connective by its kind (instances of
// derived classes included) and its sides are read from its slots; any other
// object is one when it is an instance of the connective's class in the
// isinstance sense (registered classes included), and its sides are its
// attributes `operand`, `left` and `right`.
#pragma once

#include <Python.h>

#include "kit/node.hpp"

namespace morvane::connective {

// NOT, AND, OR, IMPLIES or IFF; -1 for anything else; -2 with an exception
// set.  Objects that are no nodes are tested against the classes in that
// order.
int kind(const ast::Api *api, PyObject *o);

// The operand of a negation, the left or the right side of a binary
// connective of kind `k` (as `kind` gave it).  New references or NULL.
PyObject *operand(const ast::Api *api, PyObject *o);
PyObject *left(const ast::Api *api, PyObject *o, int k);
PyObject *right(const ast::Api *api, PyObject *o, int k);

}  // namespace morvane::connective
