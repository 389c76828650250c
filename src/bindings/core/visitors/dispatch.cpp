// Visitor interface: dispatch through the per-class table, the class hook
// that gives every derived class its own table, and the gate in front of
// the native walks.
#include "bindings/core/visitors/internal.hpp"

#include <vector>

#include "bindings/core/visitors/options.hpp"
#include "kit/gate.hpp"
#include "kit/memory_error.hpp"
#include "kit/guard.hpp"
#include "kit/poll.hpp"

namespace morvane::visitors {

State S;

const char *const kHandlerNames[N_HANDLERS] = {
    "visit_variable", "visit_constant", "visit_function_app", "visit_predicate_app",
    "visit_equality", "visit_not",      "visit_and",          "visit_or",
    "visit_implies",  "visit_iff",      "visit_forall",       "visit_exists",
    "visit_forall_pred", "visit_exists_pred", "visit_forall_func", "visit_exists_func",
};

const char *const kKeyNames[N_HANDLERS] = {
    "Variable", "Constant", "FunctionApp", "PredicateApp", "Equality",   "Not",        "And",        "Or",
    "Implies",  "Iff",      "Forall",      "Exists",       "ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc",
};

PyObject *unsupported(PyObject *node) {
    PyErr_Format(PyExc_TypeError, "Unsupported AST node type: %s", type_name(node));
    return nullptr;
}

// ------------------------------------------------------------------ visit

namespace {

// Visits through the table: a walk over a large tree may go node by node
// through here and run no interpreted code in between.
Ticker visit_ticker{options::kVisitPollEvery};

}  // namespace

PyObject *visit(PyObject *self, PyObject *node) {
    if (!check_stack()) return nullptr;
    PyObject *fast = try_fast(self, node);
    if (fast != kBail) return fast;
    PyObject *result = dispatch(self, node);
    // An allocation of the interpreter that failed on the way says nothing
    // of where: the visit names it.
    if (!result) name_memory_error("the result of this visit");
    return result;
}

PyObject *dispatch(PyObject *self, PyObject *node) {
    if (!visit_ticker.tick()) return nullptr;
    Ref table(PyObject_GetAttr(self, S.names.dispatch_table));
    if (!table) return nullptr;
    PyObject *key = reinterpret_cast<PyObject *>(Py_TYPE(node));
    Ref name;
    if (PyDict_CheckExact(table.get())) {
        name = Ref::borrow(PyDict_GetItemWithError(table.get(), key));
    } else {
        name.reset(PyObject_GetItem(table.get(), key));
        if (!name && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    }
    if (!name) return PyErr_Occurred() ? nullptr : unsupported(node);
    if (!PyUnicode_Check(name.get())) {
        Ref handler(PyObject_GetAttr(self, name.get()));
        return handler ? PyObject_CallOneArg(handler.get(), node) : nullptr;
    }
    PyObject *stack[2] = {self, node};
    return PyObject_VectorcallMethod(name.get(), stack, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

namespace {

PyObject *abstract_handler(PyObject *, PyObject *) { Py_RETURN_NONE; }

PyObject *second_order_handler(PyObject *, PyObject *) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

}  // namespace

// Abstract first-order handlers answer None (reached through super()); the
// second-order ones refuse.
const ClassMethods kVisitor = {
    nullptr,
    {abstract_handler, abstract_handler, abstract_handler, abstract_handler, abstract_handler, abstract_handler,
     abstract_handler, abstract_handler, abstract_handler, abstract_handler, abstract_handler, abstract_handler,
     second_order_handler, second_order_handler, second_order_handler, second_order_handler},
};

// ---------------------------------------------------------- class tables

PyObject *init_subclass(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    if (nargs != 0) {
        PyErr_SetString(PyExc_TypeError, "__init_subclass__() takes no positional arguments");
        return nullptr;
    }
    // The next hook after ASTVisitor in cls's MRO gets every keyword.
    Ref sup(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PySuper_Type), S.visitor, cls, nullptr));
    if (!sup) return nullptr;
    Ref next(PyObject_GetAttrString(sup.get(), "__init_subclass__"));
    if (!next) return nullptr;
    Ref done(PyObject_Vectorcall(next.get(), args, 0, kwnames));
    if (!done) return nullptr;

    // A fresh table keyed by what the module's names denote right now.
    Ref table(PyDict_New());
    if (!table) return nullptr;
    for (int h = 0; h < N_HANDLERS; ++h) {
        PyObject *key = PyDict_GetItemString(S.module_dict, kKeyNames[h]);  // borrowed
        if (!key) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", kKeyNames[h]);
            return nullptr;
        }
        if (PyDict_SetItem(table.get(), key, S.handler_names[h]) < 0) return nullptr;
    }
    if (PyObject_SetAttr(cls, S.names.dispatch_table, table.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ------------------------------------------------------ native walk gate
//
// A native walk stands in for a whole visit only when nobody could tell the
// difference: the visitor's class is exactly one of the module's own, none
// of the names the walk would otherwise look up (handlers, `visit`, the
// table) was rebound on the class, its bases or the instance, attribute
// lookup is the ordinary one and the table holds the standard entries.
// Class checks are repeated only when the type's version tag moved (it does
// whenever the class or a base is modified).

PyObject *const kBail = Py_Ellipsis;

namespace {

// What each class's gate watches: the handlers, then `visit` and the table.
constexpr std::size_t kTable = N_HANDLERS + 1;

ClassGate g_gates[N_FAST];
bool g_enabled = false;

// Other modules' classes with a native walk of their own (add_walk).
struct OtherWalk {
    PyTypeObject *cls;
    PyObject *(*walk)(PyObject *self, PyObject *node);
};
std::vector<OtherWalk> g_other_walks;

// Whether the class's dispatch table (as the gate recorded it) holds the
// standard entries.
bool table_unchanged(const ClassGate &g) {
    PyObject *table = g.recorded(kTable);
    if (!table || !PyDict_CheckExact(table) || PyDict_GET_SIZE(table) != N_HANDLERS) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (int h = 0; PyDict_Next(table, &pos, &key, &value); ++h)
        if (key != S.keys[h] || value != S.handler_names[h]) return false;
    return true;
}

}  // namespace

bool init_fast_paths() {
    std::vector<PyObject *> names(S.handler_names, S.handler_names + N_HANDLERS);
    names.push_back(S.names.visit);
    names.push_back(S.names.dispatch_table);
    PyObject *classes[N_FAST] = {S.transformer, S.depth, S.size, S.free_vars, S.exporter, S.substitution};
    // SubstitutionTransformer's quantifiers make instances of it and of
    // FreeVariableCollector: how those are made is watched too.
    std::vector<PyObject *> making = names;
    making.push_back(S.names.init);
    making.push_back(S.names.new_);
    for (int c = 0; c < N_FAST; ++c)
        if (!g_gates[c].watch(classes[c], c == F_SUBSTITUTION || c == F_FREE_VARS ? making : names)) return false;
    // The walks dispatch on the formula model's own classes.
    g_enabled = true;
    for (int k = 0; k < ast::N_NODE_KINDS; ++k)
        if (S.keys[k] != reinterpret_cast<PyObject *>(S.api->classes[k])) g_enabled = false;
    return true;
}

bool add_walk(PyObject *cls, PyObject *(*walk)(PyObject *self, PyObject *node)) {
    if (!PyType_Check(cls)) {
        PyErr_SetString(PyExc_TypeError, "a native walk needs a class");
        return false;
    }
    g_other_walks.push_back({reinterpret_cast<PyTypeObject *>(Py_NewRef(cls)), walk});
    return true;
}

PyObject *try_fast(PyObject *self, PyObject *node) {
    if (!g_enabled) return kBail;
    PyTypeObject *tp = Py_TYPE(self);
    int c = 0;
    while (c < N_FAST && g_gates[c].cls() != tp) ++c;
    if (c == N_FAST) {
        for (const OtherWalk &w : g_other_walks)
            if (w.cls == tp) return w.walk(self, node);
        return kBail;
    }
    ClassGate &g = g_gates[c];
    int r = g.unchanged();
    if (r < 0) return nullptr;
    if (r == 0 || !table_unchanged(g) || !g.plain_instance(self)) return kBail;
    switch (c) {
        case F_TRANSFORMER: return fast_transform(node);
        case F_DEPTH: return fast_depth(node);
        case F_SIZE: return fast_size(node);
        case F_FREE_VARS: return fast_free_vars(node);
        case F_SUBSTITUTION: {
            // Its quantifiers collect free variables with FreeVariableCollector.
            ClassGate &fv = g_gates[F_FREE_VARS];
            int same = fv.unchanged();
            if (same <= 0 || !table_unchanged(fv)) return same < 0 ? nullptr : kBail;
            return fast_substitute(self, node);
        }
        case F_EXPORT: {
            Ref notation(PyObject_GetAttr(self, S.names.notation));
            if (!notation) return nullptr;
            int n = notation_of(notation.get());
            if (n < 0) return nullptr;
            return fast_print(node, Notation(n));
        }
    }
    return kBail;
}

}  // namespace morvane::visitors
