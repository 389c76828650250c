// Internals of the formula model shared by its translation units.
#pragma once

#include <Python.h>

#include "kit/node.hpp"

namespace morvane::ast {

// The API table, filled while the module initialises; also used internally.
extern Api g_api;

// Names and objects the module takes from elsewhere.
struct Imports {
    PyObject *invalid_formula_error = nullptr;  // morvane.core.exceptions.InvalidFormulaError
    PyObject *frozen_instance_error = nullptr;  // dataclasses.FrozenInstanceError
    PyObject *sort_class = nullptr;             // morvane.core.sorts.Sort
};
extern Imports g_imports;

// Creates the native base, VariableKind, Term, Formula and the twelve node
// classes, and adds them to `module`.  Returns false with an exception set.
bool init_node_types(PyObject *module);

// Node constructors with full validation (new references or NULL).
PyObject *make_variable(PyObject *id, PyObject *kind, PyObject *sort);
PyObject *make_constant(PyObject *name, PyObject *sort);
PyObject *make_function_app(PyObject *func, PyObject *arity, PyObject *args, PyObject *return_sort);
PyObject *make_predicate_app(PyObject *pred, PyObject *arity, PyObject *args);
PyObject *make_binary(int kind, PyObject *left, PyObject *right);
PyObject *make_not(PyObject *operand);
PyObject *make_quantifier(int kind, PyObject *variable, PyObject *body);

// Module functions (new references or NULL).
PyObject *free_variables(PyObject *node);
PyObject *bound_variables(PyObject *node);
PyObject *formula_depth(PyObject *formula);
PyObject *formula_size(PyObject *formula);
PyObject *canonicalize_bound_variables(PyObject *formula);

// InvalidFormulaError("{prefix}{type}") with the type in its repr form,
// e.g. "Unsupported AST node type: <class 'str'>".
void raise_invalid_type(const char *prefix, PyObject *obj);

// Position of a second-order quantifier class name (ForallPred, ExistsPred,
// ForallFunc, ExistsFunc), or -1.
int second_order_index(PyObject *obj);

// Initialised node of one of the twelve kinds (isinstance semantics)?
inline int node_kind(PyObject *o) {
    if (!PyObject_TypeCheck(o, g_api.node_base)) return -1;
    std::uint8_t k = as_node(o)->kind;
    return k < N_NODE_KINDS ? int(k) : -1;
}

}  // namespace morvane::ast
