// Internals of morvane.core.visitors shared by its translation units.
#pragma once

#include <Python.h>

#include "kit/node.hpp"
#include "kit/names.hpp"
#include "kit/pyutil.hpp"
#include "kit/visitor.hpp"

namespace morvane::visitors {

// Handler order: the twelve node kinds of the formula model (same numbering
// as ast::Kind), then the four second-order quantifiers.
enum Handler : int {
    H_FORALL_PRED = ast::FIRST_SECOND_ORDER,
    H_EXISTS_PRED = 13,
    H_FORALL_FUNC = 14,
    H_EXISTS_FUNC = 15,
    N_HANDLERS = 16,
};

extern const char *const kHandlerNames[N_HANDLERS];
extern const char *const kKeyNames[N_HANDLERS];

// Classes of the module that have a native walk of their own.
enum FastClass : int { F_TRANSFORMER, F_DEPTH, F_SIZE, F_FREE_VARS, F_EXPORT, F_SUBSTITUTION, N_FAST };

#define VISITORS_NAMES(X)                                                                             \
    X(dispatch_table, "_dispatch_table") X(visit, "visit") X(notation, "notation") X(mapping, "mapping")  \
    X(name, "name") X(sort, "sort") X(kind, "kind") X(id, "id") X(variable, "variable") X(body, "body")  \
    X(left, "left") X(right, "right") X(operand, "operand") X(args, "args") X(func, "func")               \
    X(pred, "pred") X(arity, "arity") X(return_sort, "return_sort") X(prefix, "prefix")                  \
    X(latex, "latex") X(infix, "infix") X(empty, "") X(init, "__init__") X(new_, "__new__") X(update, "update")
MORVANE_NAMES(Names, VISITORS_NAMES)

struct State {
    const ast::Api *api = nullptr;
    bool assertions = true;       // read once, when the module is loaded
    PyObject *module_dict = nullptr;
    PyObject *keys[N_HANDLERS] = {};   // the node classes as imported
    PyObject *handler_names[N_HANDLERS] = {};  // interned

    PyObject *visitor = nullptr;  // ASTVisitor
    PyObject *transformer = nullptr, *depth = nullptr, *size = nullptr, *free_vars = nullptr,
             *substitution = nullptr, *exporter = nullptr;

    Names names;  // interned attribute names and texts
    PyObject *one = nullptr, *zero = nullptr;
    PyObject *kw_variable_body = nullptr;  // ("variable", "body")
    PyTypeObject *sort_type = nullptr;     // morvane.core.sorts.Sort
};
extern State S;

// What a class of the module defines itself: an optional initialiser and
// its handlers in the handler order (nullptr: inherited).
struct ClassMethods {
    visitor::RawFn init;
    visitor::NodeFn handlers[N_HANDLERS];
};
extern const ClassMethods kVisitor, kTransformer, kDepth, kSize, kFreeVars, kSubstitution, kExport;

// ASTVisitor.visit: a native walk where one stands in, else dispatch.
PyObject *visit(PyObject *self, PyObject *node);
// Dispatch on the node's exact class through the visitor's table.
PyObject *dispatch(PyObject *self, PyObject *node);
// Registers another module's native walk (api.hpp).
bool add_walk(PyObject *cls, PyObject *(*walk)(PyObject *self, PyObject *node));

// ASTVisitor.__init_subclass__ (installed as a classmethod).
PyObject *init_subclass(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// Records what the native walks rely on; call once the classes exist.
bool init_fast_paths();

// -------------------------------------------------------------- node access

// Handler index of `node`'s exact class, or -1.
inline int handler_of(PyObject *node) { return ast::handler_of(S.api, node, &S.keys[H_FORALL_PRED]); }

// TypeError "Unsupported AST node type: {name}"; returns NULL.
PyObject *unsupported(PyObject *node);

// A field of `node`: the native slot when `node` is of node kind `kind`,
// else the attribute `name`.  New reference or NULL.
inline PyObject *field(PyObject *node, int kind, int slot, PyObject *name) {
    return ast::field(S.api, node, kind, slot, name);
}

// isinstance(o, Term) / isinstance(o, Formula) / isinstance(o, Variable)
inline int is_term(PyObject *o) { return ast::is_term(S.api, o); }
inline int is_formula(PyObject *o) { return ast::is_formula(S.api, o); }
inline int is_variable(PyObject *o) { return ast::is_kind(S.api, o, ast::VARIABLE); }

// ----------------------------------------------------------- native walks

// The native walk of fast class `fc` on `node`, when `self` is an
// unmodified instance of that exact class.  Returns the result, NULL with an
// exception, or `kBail` (borrowed sentinel) when the ordinary path must run.
extern PyObject *const kBail;
PyObject *try_fast(PyObject *self, PyObject *node);

PyObject *fast_transform(PyObject *node);
// SubstitutionTransformer's visit, for an instance of the class as defined
// while FreeVariableCollector is as defined too.
PyObject *fast_substitute(PyObject *self, PyObject *node);
PyObject *fast_depth(PyObject *node);
PyObject *fast_size(PyObject *node);
PyObject *fast_free_vars(PyObject *node);

enum Notation : int { INFIX, PREFIX, LATEX };
// The printer's text of `node`; may return kBail.
PyObject *fast_print(PyObject *node, Notation notation);
// Notation selected by a `notation` value: "prefix", "latex", else infix.
// Returns -1 with an exception set when the comparison fails.
int notation_of(PyObject *value);

// Text of `node` in notation `notation` as the printer gives it (capsule).
PyObject *to_text(PyObject *node, PyObject *notation);

}  // namespace morvane::visitors
