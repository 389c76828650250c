/*
 * Defines the state the module's files share, empty until loading fills it, and two raisers of
 * InvalidFormulaError, one of which formats a type into the message it hands the other.
 */
#include "bindings/core/ast/state.hpp"

#include "kit/pyutil.hpp"

namespace morvane::ast {

Api g_api{};
Imports g_imports{};

PyObject *g_empty_frozenset = nullptr;
PyObject *g_zero = nullptr;
// Python reserves -1 for a failed hash, so no real hash equals it.
Py_hash_t g_ind_hash = -1;
Py_hash_t g_kind_hash[3] = {-1, -1, -1};
PyObject *g_kind_members[3] = {nullptr, nullptr, nullptr};

void raise_invalid(PyObject *msg) {
    if (!msg) return;
    PyErr_SetObject(g_imports.invalid_formula_error, msg);
    Py_DECREF(msg);
}

void raise_invalid_type(const char *prefix, PyObject *obj) {
    Ref type_repr(PyObject_Repr((PyObject *)Py_TYPE(obj)));
    if (!type_repr) return;
    raise_invalid(PyUnicode_FromFormat("%s%U", prefix, type_repr.get()));
}

}  // namespace morvane::ast
