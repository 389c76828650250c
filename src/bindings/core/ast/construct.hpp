// Building nodes: matching the constructor's arguments to a kind's
// parameters, validating them, filling the caches (hash, free variables),
// and the constructors other modules call through the capsule.
#pragma once

#include <Python.h>

#include "bindings/core/ast/state.hpp"

namespace morvane::ast {

// Validates the constructor values of `kind` (indexed like the kind's
// parameters) and fills `self`.  On failure `self` stays uninitialised.
bool init_fields(PyObject *self, int kind, PyObject *const *v);

// The native base's tp_init, and the node classes' vectorcall (tp_new is
// declared in state.hpp): entry points of the interpreter, which no C++
// exception leaves (kit/nothrow.hpp).
int node_tp_init(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *node_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames);

// Node constructors with full validation (new references or NULL).
PyObject *make_variable(PyObject *id, PyObject *kind, PyObject *sort);
PyObject *make_constant(PyObject *name, PyObject *sort);
PyObject *make_function_app(PyObject *func, PyObject *arity, PyObject *args, PyObject *return_sort);
PyObject *make_predicate_app(PyObject *pred, PyObject *arity, PyObject *args);
PyObject *make_binary(int kind, PyObject *left, PyObject *right);
PyObject *make_not(PyObject *operand);
PyObject *make_quantifier(int kind, PyObject *variable, PyObject *body);

// Puts the constructors into the capsule table, behind kit/nothrow.hpp.
void install_constructors(Api &api);

}  // namespace morvane::ast
