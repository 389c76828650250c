// Module state of morvane.core.substitutions, shared by its translation
// units: what the module takes from other modules when it is imported, the
// class it defines, and the interned names it looks up.
#pragma once

#include <Python.h>

#include "kit/node.hpp"
#include "kit/gate.hpp"
#include "kit/names.hpp"
#include "kit/visitor.hpp"

namespace morvane::substitutions {

using visitor::assert_kind;

#define SUBSTITUTIONS_NAMES(X)                                                                              \
    X(mapping, "mapping") X(scope_bound_vars, "scope_bound_vars") X(visit, "visit")                        \
    X(dispatch_table, "_dispatch_table") X(handle_quantifier, "_handle_quantifier")                        \
    X(generate_fresh_variable, "_generate_fresh_variable") X(rename_bound_variable, "_rename_bound_variable") \
    X(init, "__init__") X(new_, "__new__") X(id, "id") X(sort, "sort") X(kind, "kind") X(args, "args")     \
    X(func, "func") X(pred, "pred") X(arity, "arity") X(return_sort, "return_sort") X(left, "left")        \
    X(right, "right") X(variable, "variable") X(body, "body") X(name, "name") X(add, "add")                \
    X(discard, "discard")
MORVANE_NAMES(Names, SUBSTITUTIONS_NAMES)

inline constexpr int kHandlers = 16;  // the visitor interface's handlers, in its order

struct State {
    const ast::Api *ast = nullptr;
    PyObject *(*dispatch)(PyObject *self, PyObject *node) = nullptr;  // the visitors' dispatch
    bool assertions = true;  // read once, when the module is imported
    Names names;

    PyObject *transformer = nullptr;  // SubstitutionTransformer
    PyObject *keys[kHandlers] = {};   // the node classes of the dispatch table, in handler order
    PyObject *handlers[kHandlers] = {};  // the handler names, in handler order

    // Taken from the sort and exception modules when the module is imported.
    PyObject *sort_of_term = nullptr, *is_compatible = nullptr;
    PyObject *unification_error = nullptr, *sort_mismatch_error = nullptr;
    // Whether the two sort functions are the sort module's own: then a
    // term's sort is its `sort` field and compatibility is equality.
    bool plain_sorts = false;
    // The sort module's classes, whose equality runs no Python code.
    PyObject *sort_classes[3] = {};

    PyObject *kw_fresh = nullptr;          // ("base_var", "forbidden")
    PyObject *kw_sorts = nullptr;          // ("expected_sort", "actual_sort")
    PyObject *kw_variable_body = nullptr;  // ("variable", "body")

    // The class as defined: what the native walks stand in for.
    ClassGate gate;
    // While positive, handlers take the step-by-step path (a native walk
    // gave up on this input and the ordinary path is running instead).
    int step_by_step = 0;
};
extern State S;

// Second-order quantifier classes are dispatch keys 12..15.
inline constexpr int kFirstSecondOrder = ast::FIRST_SECOND_ORDER;

// Handler index of `node`'s exact class (0..15), or -1.
inline int handler_of(PyObject *node) { return ast::handler_of(S.ast, node, &S.keys[kFirstSecondOrder]); }

// A field of `node`: the native slot when `node` is of node kind `kind`,
// else the attribute `name`.  New reference or NULL.
inline PyObject *field(PyObject *node, int kind, int slot, PyObject *name) {
    return ast::field(S.ast, node, kind, slot, name);
}

// isinstance tests against the formula model's classes: nodes answer from
// their kind, anything else asks the class.  -1 on error.
inline int is_term(PyObject *o) { return ast::is_term(S.ast, o); }
inline int is_formula(PyObject *o) { return ast::is_formula(S.ast, o); }
inline int is_variable(PyObject *o) { return ast::is_kind(S.ast, o, ast::VARIABLE); }
inline int is_constant(PyObject *o) { return ast::is_kind(S.ast, o, ast::CONSTANT); }
inline int is_function_app(PyObject *o) { return ast::is_kind(S.ast, o, ast::FUNCTION_APP); }
inline int is_predicate_app(PyObject *o) { return ast::is_kind(S.ast, o, ast::PREDICATE_APP); }
inline int is_equality(PyObject *o) { return ast::is_kind(S.ast, o, ast::EQUALITY); }

// Raises SortMismatchError(message, expected_sort=..., actual_sort=...).
// `message` is stolen.  Returns NULL.
PyObject *sort_mismatch(PyObject *message, PyObject *expected, PyObject *actual);
// Raises UnificationError(message); `message` stolen.  Returns NULL.
PyObject *unification_error(PyObject *message);
// Raises the occur check's UnificationError: variable `var_id` occurs in
// `term`, whose text is cut where it would make the message too long.
PyObject *occurs_error(PyObject *var_id, PyObject *term);

// The sort module's sort_of_term / is_compatible, as taken at import.
PyObject *sort_of(PyObject *term);
int compatible(PyObject *expected, PyObject *actual);

}  // namespace morvane::substitutions
