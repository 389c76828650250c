// Implication elimination, negation normal form and the dropping of
// universal quantifiers, on formula nodes.  Each returns a new reference or
// NULL with an exception set.  Atoms (and, in negation normal form, negated
// atoms) come back as the very objects given; every connective and
// quantifier on the way is a new node of the formula model's own class.
// A node object that occurs at several places is converted once.
#pragma once

#include <Python.h>

namespace morvane::clausifier {

PyObject *eliminate_implications(PyObject *formula);
PyObject *to_nnf(PyObject *formula);
PyObject *drop_universals(PyObject *formula);

}  // namespace morvane::clausifier
