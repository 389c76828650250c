// The C layout of formula nodes and the C-level face of morvane.core.ast.
//
// Formula nodes are native objects with one fixed layout (`Node`).  The node
// classes themselves are ordinary Python classes (created through
// abc.ABCMeta so that `Term` and `Formula` are real abstract base classes)
// whose instances all share this layout.  Other extension modules reach the
// layout through this header and the functions of the module through the
// capsule `morvane.core.ast._C_API` (see `import_ast_api`).
#pragma once

#include <Python.h>
#include <cstdint>

#include "kit/capsule.hpp"

namespace morvane::ast {

// Node kinds, in the order of the visitor handler table.
enum Kind : std::uint8_t {
    VARIABLE = 0,
    CONSTANT = 1,
    FUNCTION_APP = 2,
    PREDICATE_APP = 3,
    EQUALITY = 4,
    NOT = 5,
    AND = 6,
    OR = 7,
    IMPLIES = 8,
    IFF = 9,
    FORALL = 10,
    EXISTS = 11,
    N_NODE_KINDS = 12,
    // Direct instances of Term / Formula, or classes derived from them that
    // are none of the twelve node kinds (second-order quantifiers, say).
    TERM_BASE = 12,
    FORMULA_BASE = 13,
    // Not built (yet), or emptied by the cyclic collector: no field may be
    // read as a node field (a derived record may have set some already).
    UNINIT = 0xFF,
};

// Field slots per kind.  For terms slot 0 is always the sort.
//   Variable:     f[0] sort, f[1] id, f[2] kind
//   Constant:     f[0] sort, f[1] name
//   FunctionApp:  f[0] sort (== return_sort), f[1] func, f[2] arity, f[3] args
//   PredicateApp: f[0] pred, f[1] arity, f[2] args
//   Equality, And, Or, Implies, Iff: f[0] left, f[1] right
//   Not:          f[0] operand
//   Forall, Exists: f[0] variable, f[1] body
//   TERM_BASE:    f[0] sort
enum Slot : int {
    SORT = 0,
    VAR_ID = 1, VAR_KIND = 2,
    CONST_NAME = 1,
    FUNC_SYM = 1, FUNC_ARITY = 2, FUNC_ARGS = 3,
    PRED_SYM = 0, PRED_ARITY = 1, PRED_ARGS = 2,
    LEFT = 0, RIGHT = 1,
    OPERAND = 0,
    QVAR = 0, BODY = 1,
};

struct Node {
    PyObject_HEAD
    Py_hash_t hash;      // cached hash (compound nodes only; -1 otherwise)
    PyObject *fv;        // frozenset of free variables (applications, Equality) or NULL
    PyObject *f[4];      // fields, see Slot (owned references, NULL when unused)
    std::uint8_t kind;   // Kind of the node class (subclasses carry their base's kind)
    std::uint8_t flags;  // private to the formula model
};

inline Node *as_node(PyObject *o) { return reinterpret_cast<Node *>(o); }

struct Api {
    int version;
    PyTypeObject *node_base;              // the native base of every node class
    PyTypeObject *classes[N_NODE_KINDS];  // Variable ... Exists
    PyObject *term_class;                 // Term
    PyObject *formula_class;              // Formula
    PyObject *variable_kind;              // the VariableKind enumeration
    PyObject *kind_individual;            // VariableKind.INDIVIDUAL
    PyObject *ind;                        // the default sort

    // Node construction with the same validation as the Python constructors.
    // Each returns a new reference or NULL with an exception set.
    PyObject *(*new_variable)(PyObject *id, PyObject *kind, PyObject *sort);
    PyObject *(*new_constant)(PyObject *name, PyObject *sort);
    PyObject *(*new_function_app)(PyObject *func, PyObject *arity, PyObject *args, PyObject *return_sort);
    PyObject *(*new_predicate_app)(PyObject *pred, PyObject *arity, PyObject *args);
    // kind is EQUALITY, AND, OR, IMPLIES or IFF
    PyObject *(*new_binary)(int kind, PyObject *left, PyObject *right);
    PyObject *(*new_not)(PyObject *operand);
    // kind is FORALL or EXISTS
    PyObject *(*new_quantifier)(int kind, PyObject *variable, PyObject *body);

    // free_variables / bound_variables of the module (new set or NULL).
    PyObject *(*free_variables)(PyObject *node);
    PyObject *(*bound_variables)(PyObject *node);
};

// Kind of `o` with isinstance semantics (subclass instances report their
// base kind); -1 when `o` is not an initialised node.
inline int kind_of(const Api *api, PyObject *o) {
    if (!PyObject_TypeCheck(o, api->node_base)) return -1;
    std::uint8_t k = as_node(o)->kind;
    return k == UNINIT ? -1 : int(k);
}

// Kind of `o` when its class is exactly one of the twelve node classes, else -1.
inline int exact_kind_of(const Api *api, PyObject *o) {
    if (!PyObject_TypeCheck(o, api->node_base)) return -1;
    std::uint8_t k = as_node(o)->kind;
    if (k >= N_NODE_KINDS || Py_TYPE(o) != api->classes[k]) return -1;
    return int(k);
}

// Ids within this distance of zero count as plain: ids counted on from
// one never overflow.
inline constexpr long long kLargestPlainId = 1LL << 62;

// Whether `var` is a variable of exactly the model's class whose id is an
// exact int within kLargestPlainId of zero; the id then goes to `out`.
// Reads the node only: no Python code runs, no exception is set.
inline bool plain_variable_id(const Api *api, PyObject *var, long long &out) {
    if (exact_kind_of(api, var) != VARIABLE) return false;
    PyObject *id = as_node(var)->f[VAR_ID];
    if (!PyLong_CheckExact(id)) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(id, &overflow);  // never -1 with an error: an exact int
    if (overflow || v < -kLargestPlainId || v > kLargestPlainId) return false;
    out = v;
    return true;
}

// A field of `o`: the native slot when `o` is a node of kind `kind`, else
// the attribute `name` (objects of other classes, duck-typed callers).
// New reference or NULL.
inline PyObject *field(const Api *api, PyObject *o, int kind, int slot, PyObject *name) {
    if (kind_of(api, o) == kind) return Py_NewRef(as_node(o)->f[slot]);
    return PyObject_GetAttr(o, name);
}

// A new application of kind FUNCTION_APP or PREDICATE_APP with the symbol,
// arity and (for functions) return sort of `o`, over `args` (a tuple).
// Fields are read natively from nodes, by attribute from anything else.
// New reference or NULL.
inline PyObject *rebuild_application(const Api *api, PyObject *o, int kind, PyObject *args) {
    const bool func = kind == FUNCTION_APP;
    const bool native = kind_of(api, o) == kind;
    auto get = [&](int slot, const char *name) {
        return native ? Py_NewRef(as_node(o)->f[slot]) : PyObject_GetAttrString(o, name);
    };
    PyObject *sym = get(func ? FUNC_SYM : PRED_SYM, func ? "func" : "pred");
    PyObject *arity = sym ? get(func ? FUNC_ARITY : PRED_ARITY, "arity") : nullptr;
    PyObject *sort = arity && func ? get(SORT, "return_sort") : nullptr;  // the slot holds return_sort
    PyObject *result = nullptr;
    if (arity && (sort || !func))
        result = func ? api->new_function_app(sym, arity, args, sort) : api->new_predicate_app(sym, arity, args);
    Py_XDECREF(sym);
    Py_XDECREF(arity);
    Py_XDECREF(sort);
    return result;
}

// The handler of `node`'s exact class in a visitor's order: its kind when
// it is exactly one of the twelve node classes, 12 + i when its class is
// `second_order[i]` (the four second-order quantifier classes), else -1.
inline constexpr int FIRST_SECOND_ORDER = N_NODE_KINDS;
inline int handler_of(const Api *api, PyObject *node, PyObject *const *second_order) {
    int k = exact_kind_of(api, node);
    if (k >= 0) return k;
    PyObject *tp = reinterpret_cast<PyObject *>(Py_TYPE(node));
    for (int i = 0; i < 4; ++i)
        if (tp == second_order[i]) return FIRST_SECOND_ORDER + i;
    return -1;
}

// isinstance(o, cls) where `kinds` are the node kinds (bits) whose classes
// derive from `cls`: nodes answer from their kind, anything else asks the
// class (which may have registered virtual subclasses).  1, 0, or -1 with an
// exception set.
inline constexpr unsigned kind_bit(int kind) { return 1u << kind; }
inline constexpr unsigned TERM_KINDS =
    kind_bit(VARIABLE) | kind_bit(CONSTANT) | kind_bit(FUNCTION_APP) | kind_bit(TERM_BASE);
inline constexpr unsigned FORMULA_KINDS = kind_bit(PREDICATE_APP) | kind_bit(EQUALITY) | kind_bit(NOT) |
                                          kind_bit(AND) | kind_bit(OR) | kind_bit(IMPLIES) | kind_bit(IFF) |
                                          kind_bit(FORALL) | kind_bit(EXISTS) | kind_bit(FORMULA_BASE);
inline int is_instance(const Api *api, PyObject *o, unsigned kinds, PyObject *cls) {
    int k = kind_of(api, o);
    if (k >= 0) return (kinds >> k) & 1u;
    return PyObject_IsInstance(o, cls);
}
inline int is_term(const Api *api, PyObject *o) { return is_instance(api, o, TERM_KINDS, api->term_class); }
inline int is_formula(const Api *api, PyObject *o) { return is_instance(api, o, FORMULA_KINDS, api->formula_class); }
// isinstance(o, <the node class of `kind`>)
inline int is_kind(const Api *api, PyObject *o, int kind) {
    return is_instance(api, o, kind_bit(kind), reinterpret_cast<PyObject *>(api->classes[kind]));
}

inline constexpr int API_VERSION = 1;

// Imports morvane.core.ast and returns its API table (NULL with an exception
// set on failure).  The table lives as long as the module.
inline const Api *import_ast_api() {
    return import_api<Api>("morvane.core.ast", "morvane.core.ast._C_API", API_VERSION);
}

}  // namespace morvane::ast
