// The node kinds as their classes describe them (fields, constructor
// parameters, docstrings), the private flags of a node, and which of the
// module's classes a type is or derives from.
#pragma once

#include <Python.h>

#include <cstdint>

#include "bindings/core/ast/state.hpp"

namespace morvane::ast {


// Declared types of fields, as the record description shows them.
enum FieldType : int { T_SORT, T_INT, T_KIND, T_STR, T_SYMBOL, T_TERMS, T_TERM, T_FORMULA, T_VARIABLE, T_VARSET };

struct FieldSpec {
    const char *name;
    int slot;
    FieldType type;
};

enum Default : int { REQUIRED = 0, DEFAULT_IND, DEFAULT_INDIVIDUAL };

struct ParamSpec {
    const char *name;
    bool kwonly;
    int dflt;
};

struct KindSpec {
    const char *name;
    const char *doc;
    int nfields;
    FieldSpec fields[5];
    int nparams;
    ParamSpec params[5];
    bool cached_hash;  // hash computed at construction
};

// Indexed by Kind: the twelve node kinds, then Term and Formula.
extern const KindSpec kSpecs[14];

// Node::flags
inline constexpr std::uint8_t INIT_DONE_IN_NEW = 1;
inline constexpr std::uint8_t ALLOCATED_UNTRACKED = 2;  // track_if_open() has yet to decide
inline constexpr std::uint8_t CLOSED = 4;               // track_if_open() left the node untracked

inline bool is_base_kind(int k) { return k == TERM_BASE || k == FORMULA_BASE; }

// Kind of one of our own classes, or -1.
inline int own_class_kind(PyObject *cls) {
    for (int k = 0; k < N_NODE_KINDS; ++k)
        if (cls == (PyObject *)g_api.classes[k]) return k;
    if (cls == g_api.term_class) return TERM_BASE;
    if (cls == g_api.formula_class) return FORMULA_BASE;
    return -1;
}

// Kind of the nearest of our own classes in the method resolution order.
int kind_for_type(PyTypeObject *t);

inline bool is_own_class(PyTypeObject *t) { return own_class_kind((PyObject *)t) >= 0; }

// Index of the field `name` among the fields of `kind`, or -1.
int field_index(int kind, PyObject *name);

// Whether `fa` is a field of the node kind `kind` (by name and slot).
bool has_field(int kind, const FieldSpec *fa);

}  // namespace morvane::ast
