/*
 * Classifies formula nodes, reads their fields and builds new ones for the conversion walks.
 * Native nodes are read straight from their slots; other objects go through isinstance tests and
 * attribute lookups, which may run Python code and fail. Constructors and substitution go through
 * the API tables held in S, which must be filled before a call is made here. A second group of
 * functions recognises atoms made purely of the model's own classes and prepares small
 * substitution mappings for them.
 */
#include "bindings/prover/clausifier/nodes.hpp"

#include "kit/guard.hpp"
#include "kit/node.hpp"
#include "bindings/prover/clausifier/state.hpp"

namespace morvane::clausifier {

namespace {

// The shift works only while the model numbers its kinds from PREDICATE_APP to EXISTS without gaps
// and in the order of Kind. AND, for instance, is 3 here and 3 + kFirst there.
constexpr int kFirst = ast::PREDICATE_APP;  // Kind k is the formula model's kind k + kFirst

// The native node `o` when it is of the formula model's kind `kind`.
ast::Node *native(PyObject *o, int kind) {
    // The result is borrowed, and NULL here means "not that kind", with no exception set.
    return ast::kind_of(S.ast, o) == kind ? ast::as_node(o) : nullptr;
}

PyObject *field(PyObject *o, int kind, int slot, PyObject *name) {
    if (ast::Node *n = native(o, kind)) return Py_NewRef(n->f[slot]);
    return PyObject_GetAttr(o, name);
}

int plain_terms(PyObject *tuple);

// Returns 1, 0 or -1 like plain_atom. Kinds are matched exactly, so an instance of a derived class
// gives 0. The stack check sits here because every round of the mutual recursion with plain_terms
// passes through this function.
int plain_term(PyObject *t) {
    if (!check_stack()) return -1;
    int k = ast::exact_kind_of(S.ast, t);
    if (k == ast::VARIABLE || k == ast::CONSTANT) return 1;
    return k == ast::FUNCTION_APP ? plain_terms(ast::as_node(t)->f[ast::FUNC_ARGS]) : 0;
}

// Stops at the first term that is not plain or that failed and hands on its 0 or -1. An empty
// tuple counts as plain.
int plain_terms(PyObject *tuple) {
    if (!PyTuple_CheckExact(tuple)) return 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        int r = plain_term(PyTuple_GET_ITEM(tuple, i));
        if (r <= 0) return r;
    }
    return 1;
}

}  // namespace

int kind_of(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    // A native node outside the range, such as a term, is OTHER at once, without any isinstance
    // test.
    if (k >= 0) return k >= kFirst && k <= ast::EXISTS ? k - kFirst : OTHER;
    // Not a native node: a class registered with a node class still counts.
    for (int c = PRED; c <= EXISTS; ++c) {
        // The classes are tried in Kind order, so an object that matches several takes the first.
        // A negative result means the test itself raised, which must not be mistaken for a match.
        int r = PyObject_IsInstance(o, reinterpret_cast<PyObject *>(S.ast->classes[c + kFirst]));
        if (r) return r < 0 ? FAILED : c;
    }
    return OTHER;
}

PyObject *operand_of(PyObject *o) { return field(o, ast::NOT, ast::OPERAND, S.names.operand); }

PyObject *left_of(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    // Equality and the connectives AND to IFF share the LEFT and RIGHT slots, so one range test
    // serves them all.
    if (k == ast::EQUALITY || (k >= ast::AND && k <= ast::IFF)) return Py_NewRef(ast::as_node(o)->f[ast::LEFT]);
    return PyObject_GetAttr(o, S.names.left);
}

PyObject *right_of(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    if (k == ast::EQUALITY || (k >= ast::AND && k <= ast::IFF)) return Py_NewRef(ast::as_node(o)->f[ast::RIGHT]);
    return PyObject_GetAttr(o, S.names.right);
}

PyObject *variable_of(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    if (k == ast::FORALL || k == ast::EXISTS) return Py_NewRef(ast::as_node(o)->f[ast::QVAR]);
    return PyObject_GetAttr(o, S.names.variable);
}

PyObject *body_of(PyObject *o) {
    int k = ast::kind_of(S.ast, o);
    if (k == ast::FORALL || k == ast::EXISTS) return Py_NewRef(ast::as_node(o)->f[ast::BODY]);
    return PyObject_GetAttr(o, S.names.body);
}

PyObject *sort_of(PyObject *var) {
    int k = ast::kind_of(S.ast, var);
    if (k == ast::VARIABLE || k == ast::CONSTANT || k == ast::FUNCTION_APP)
        return Py_NewRef(ast::as_node(var)->f[ast::SORT]);
    return PyObject_GetAttr(var, S.names.sort);
}

PyObject *var_kind_of(PyObject *var) { return field(var, ast::VARIABLE, ast::VAR_KIND, S.names.kind); }

PyObject *var_id_of(PyObject *var) { return field(var, ast::VARIABLE, ast::VAR_ID, S.names.id); }

PyObject *new_not(PyObject *operand) { return S.ast->new_not(operand); }

PyObject *new_binary(int kind, PyObject *left, PyObject *right) { return S.ast->new_binary(kind + kFirst, left, right); }

PyObject *new_quantifier(int kind, PyObject *variable, PyObject *body) {
    return S.ast->new_quantifier(kind + kFirst, variable, body);
}

PyObject *substitute(PyObject *formula, PyObject *mapping) {
    // Looked up on every call, since the name may be rebound. NULL without an exception means the
    // name was deleted, which is reported as Python would report it.
    PyObject *fn = PyDict_GetItemWithError(S.globals, S.names.substitute_formula);
    if (!fn) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", S.names.substitute_formula);
        return nullptr;
    }
    if (fn == S.substitute_formula) return S.subst->substitute_formula(formula, mapping);
    Ref hold = Ref::borrow(fn);  // the call may rebind the name
    return PyObject_CallFunctionObjArgs(fn, formula, mapping, nullptr);
}

int own_substitution() {
    PyObject *fn = PyDict_GetItemWithError(S.globals, S.names.substitute_formula);
    // A deleted name counts as 0 here, without an exception; the NameError is left to
    // substitute().
    if (fn == S.substitute_formula) return 1;
    return PyErr_Occurred() ? -1 : 0;
}

int plain_atom(PyObject *atom) {
    int k = ast::exact_kind_of(S.ast, atom);
    if (k == ast::EQUALITY) {
        int r = plain_term(ast::as_node(atom)->f[ast::LEFT]);
        return r > 0 ? plain_term(ast::as_node(atom)->f[ast::RIGHT]) : r;
    }
    return k == ast::PREDICATE_APP ? plain_terms(ast::as_node(atom)->f[ast::PRED_ARGS]) : 0;
}

// Reads the atom's free-variable slot without testing its kind, so the caller must have had 1 from
// plain_atom. With table {x: a, z: b}, the atom P(x, y) gives {x: a}, and P(w) gives {key: value}.
PyObject *bindings_for(PyObject *atom, PyObject *table, PyObject *key, PyObject *value) {
    Ref mapping(PyDict_New());
    Ref it(mapping ? PyObject_GetIter(ast::as_node(atom)->fv) : nullptr);
    if (!it) return nullptr;
    while (Ref var{PyIter_Next(it.get())}) {
        PyObject *bound = PyDict_GetItemWithError(table, var.get());
        if (!bound && PyErr_Occurred()) return nullptr;
        if (bound && PyDict_SetItem(mapping.get(), var.get(), bound) < 0) return nullptr;
    }
    // PyIter_Next returns NULL both at the end and on an error; only this test tells them apart.
    if (PyErr_Occurred()) return nullptr;
    if (PyDict_GET_SIZE(mapping.get()) == 0 && PyDict_SetItem(mapping.get(), key, value) < 0) return nullptr;
    return mapping.release();
}

PyObject *raise_class(PyObject *type, const char *prefix, PyObject *o) {
    PyErr_Format(type, "%s%S", prefix, reinterpret_cast<PyObject *>(Py_TYPE(o)));
    return nullptr;
}

PyObject *assertion_failed() {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
}

}  // namespace morvane::clausifier
