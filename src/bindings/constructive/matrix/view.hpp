// Formulas read into the engine's view (constructive/matrix/tree.hpp): the
// target and the premises of a tree, normalised or not, with the Python
// formula of every view node.
#pragma once

#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

void api_free(mx::Formulas *f);

// Owns formulas `read` made.
struct FormulasRef {
    mx::Formulas *f = nullptr;
    ~FormulasRef() { api_free(f); }
    mx::Formulas *operator->() const { return f; }
};

// The target and the premises (a list or None, checked) as a view; the
// normalised formulas when `normalise` is set; atoms numbered by equality
// when `classes` is set.  keep = [target, premises tuple, ...], the
// formulas of the tree's attributes first.
mx::Formulas *read(PyObject *target, PyObject *premises, bool normalise, bool classes);
mx::Formulas *api_read(PyObject *target, PyObject *premises, bool normalise);

inline PyObject *target_of(const mx::Formulas &f) { return PyList_GET_ITEM(f.keep, 0); }
inline PyObject *premises_of(const mx::Formulas &f) { return PyList_GET_ITEM(f.keep, 1); }

}  // namespace morvane::matrix_module
