// The C-level face of morvane.core.substitutions, reached through the
// capsule `morvane.core.substitutions._C_API`:
//
//   const substitutions::Api *subst = substitutions::import_substitutions_api();
//   PyObject *mgu = subst->unify_terms(t1, t2, Py_None);
//
// The entry points on Python nodes are the module's functions (same
// arguments, results and exceptions; new reference or NULL).  The entry
// points on formula store ids (kit/store.hpp) need no Python: the store and
// its ids are the caller's, and the engines (store_unify.hpp,
// store_substitute.hpp) say what they take and how they fail.  Modules share
// no kit code, so a store passed here must come from a module built with the
// same kit (the version below changes with the store's layout).
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "core/substitutions/store_substitute.hpp"
#include "core/substitutions/store_unify.hpp"
#include "kit/budget.hpp"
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
    // substitute_term / substitute_formula without the kind check, computed
    // on a formula store: equal subtrees of the result are one object.
    PyObject *(*substitute_shared)(PyObject *node, PyObject *mapping);

    // On formula store ids (no interpreter lock needed; `budget` may be NULL).
    // A most general unifier extending the solved bindings `s` (Unifier::unify_terms).
    UnifyFailure (*unify_term_ids)(store::Store &store, store::Id t1, store::Id t2, std::vector<Binding> &s,
                                   Budget *budget);
    // A most general unifier of two atoms (Unifier::unify_atoms).
    UnifyFailure (*unify_atom_ids)(store::Store &store, store::Id f1, store::Id f2, std::vector<Binding> &s,
                                   Budget *budget);
    // `node` with `n` bindings applied without capture; kNoId on failure,
    // the reason in `*why` (Substituter::substitute).
    store::Id (*substitute_ids)(store::Store &store, store::Id node, const Binding *mapping, std::size_t n,
                                IdNumbers &numbers, Budget *budget, SubstituteFailure *why);
};

inline constexpr int API_VERSION = 1;

inline const Api *import_substitutions_api() {
    return import_api<Api>("morvane.core.substitutions", "morvane.core.substitutions._C_API", API_VERSION);
}

}  // namespace morvane::substitutions
