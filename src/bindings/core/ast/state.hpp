// Module state of morvane.core.ast shared by its files: the capsule table,
// what the module takes from other modules, the values it makes once when
// it loads, and the texts that say where memory ran out.
#pragma once

#include <Python.h>

#include <cstdint>

#include "kit/node.hpp"
#include "kit/nothrow.hpp"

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

// Made once, when the module loads.
extern PyObject *g_empty_frozenset;
extern PyObject *g_zero;
extern Py_hash_t g_ind_hash;           // hash(Ind)
extern Py_hash_t g_kind_hash[3];       // hashes of the VariableKind members
extern PyObject *g_kind_members[3];    // INDIVIDUAL, PREDICATE, FUNCTION

// Where the slots of the native base ran out of memory (kit/nothrow.hpp).
inline constexpr char kBuilding[] = " while building a node";
inline constexpr char kFreeing[] = " while freeing a node";
inline constexpr char kHashing[] = " while hashing a node";
inline constexpr char kComparing[] = " while comparing nodes";
inline constexpr char kRepr[] = " while getting the repr of a node";
inline constexpr char kFields[] = " while reading or setting a node's field";
inline constexpr char kRecord[] = " in a node's record method";
inline constexpr char kVariables[] = " while collecting variables";

// The native base's tp_new (construct.cpp): only node types inherit it, so
// it tells nodes apart from every other object.
PyObject *node_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds);
inline bool is_node_type(PyTypeObject *tp) { return tp->tp_new == node_tp_new; }

// InvalidFormulaError(msg); `msg` stolen (NULL: an error is already set).
void raise_invalid(PyObject *msg);

// InvalidFormulaError("{prefix}{type}") with the type in its repr form,
// e.g. "Unsupported AST node type: <class 'str'>".
void raise_invalid_type(const char *prefix, PyObject *obj);

// Initialised node of one of the twelve kinds (isinstance semantics)?
inline int node_kind(PyObject *o) {
    if (!PyObject_TypeCheck(o, g_api.node_base)) return -1;
    std::uint8_t k = as_node(o)->kind;
    return k < N_NODE_KINDS ? int(k) : -1;
}

}  // namespace morvane::ast
