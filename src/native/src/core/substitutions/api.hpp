// The C-level face of morvane.core.substitutions, reached through the
// capsule `morvane.core.substitutions._C_API`:
//
//   const substitutions::Api *subst = substitutions::import_substitutions_api();
//   PyObject *mgu = subst->unify_terms(t1, t2, Py_None);
//
// The entry points on Python nodes are the module's functions (same
// arguments, results and exceptions; new reference or NULL).
#pragma once

#include <Python.h>

#include "kit/capsule.hpp"

namespace morvane::substitutions {

struct Api {
    int version;

    // On Python nodes (need the interpreter lock).
    PyObject *(*substitute_term)(PyObject *term, PyObject *mapping);
    PyObject *(*substitute_formula)(PyObject *formula, PyObject *mapping);
    PyObject *(*apply_substitution)(PyObject *subst, PyObject *term);
    PyObject *(*compose_substitutions)(PyObject *s1, PyObject *s2);
    PyObject *(*unify_terms)(PyObject *t1, PyObject *t2, PyObject *subst);  // subst: a dict or None
    PyObject *(*unify_formulas)(PyObject *f1, PyObject *f2);
};

inline constexpr int API_VERSION = 1;

inline const Api *import_substitutions_api() {
    return import_api<Api>("morvane.core.substitutions", "morvane.core.substitutions._C_API", API_VERSION);
}

}  // namespace morvane::substitutions
