// Formula nodes as the pipeline sees them: kinds by class membership (an
// instance of a derived class, or of a class registered with a node class,
// counts as that node class), fields read from the native layout or as
// attributes, and the calls every step makes (node constructors, the
// substitution function, the messages that name a node's class).
#pragma once

#include <Python.h>

#include "kit/pyutil.hpp"

namespace morvane::clausifier {

// The node kinds the pipeline tells apart, in the order the steps test them.
enum Kind : int {
    PRED, EQUALITY, NOT, AND, OR, IMPLIES, IFF, FORALL, EXISTS,
    OTHER,       // a term, a second-order quantifier, anything else
    FAILED = -1  // an exception is set
};

inline bool is_atom(int k) { return k == PRED || k == EQUALITY; }

// The kind of `o`.
int kind_of(PyObject *o);

// Fields (new references, or NULL with an exception set).
PyObject *operand_of(PyObject *o);
PyObject *left_of(PyObject *o);
PyObject *right_of(PyObject *o);
PyObject *variable_of(PyObject *o);
PyObject *body_of(PyObject *o);
// The `sort`, `kind` or `id` of a quantifier's variable.
PyObject *sort_of(PyObject *var);
PyObject *var_kind_of(PyObject *var);
PyObject *var_id_of(PyObject *var);

// New nodes of the formula model's own classes (new references or NULL).
PyObject *new_not(PyObject *operand);
PyObject *new_binary(int kind, PyObject *left, PyObject *right);  // AND, OR
PyObject *new_quantifier(int kind, PyObject *variable, PyObject *body);  // FORALL, EXISTS

// `substitute_formula(formula, mapping)` as the module's namespace holds it:
// the substitution module's own function is called through its C API.
PyObject *substitute(PyObject *formula, PyObject *mapping);

// Whether the namespace's `substitute_formula` is the substitution module's
// own: 1 yes, 0 no, -1 with an exception set.
int own_substitution();

// Whether `atom` and every term in it are of the formula model's own
// classes (a substitution into it then runs no Python code and fails
// nowhere): 1 yes, 0 no, -1 with an exception set (RecursionError).
int plain_atom(PyObject *atom);

// The bindings of `table` (a dictionary over variables) for the free
// variables of `atom`, a plain atom (plain_atom); when it has none of them,
// the one binding `key` -> `value`, so that a substitution of the result
// into the atom is still made.  New dictionary, or NULL with an exception
// set.
PyObject *bindings_for(PyObject *atom, PyObject *table, PyObject *key, PyObject *value);

// Raises `type("{prefix}{class of o}")`, the class in its printed form;
// returns NULL.
PyObject *raise_class(PyObject *type, const char *prefix, PyObject *o);

// AssertionError without a message; returns NULL.
PyObject *assertion_failed();

}  // namespace morvane::clausifier
