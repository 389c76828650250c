#include "bindings/core/substitutions/state.hpp"

#include <array>

namespace morvane::substitutions {

State S;

namespace {

PyObject *raise_instance(PyObject *exc) {
    if (exc) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
        Py_DECREF(exc);
    }
    return nullptr;
}

}  // namespace

PyObject *sort_mismatch(PyObject *message, PyObject *expected, PyObject *actual) {
    Ref msg(message);
    if (!msg) return nullptr;
    PyObject *args[3] = {msg.get(), expected, actual};
    return raise_instance(PyObject_Vectorcall(S.sort_mismatch_error, args, 1, S.kw_sorts));
}

PyObject *unification_error(PyObject *message) {
    Ref msg(message);
    if (!msg) return nullptr;
    return raise_instance(PyObject_CallOneArg(S.unification_error, msg.get()));
}

PyObject *sort_of(PyObject *term) {
    if (!S.plain_sorts) return PyObject_CallOneArg(S.sort_of_term, term);
    int k = ast::exact_kind_of(S.ast, term);
    if (k == ast::VARIABLE || k == ast::CONSTANT || k == ast::FUNCTION_APP)
        return Py_NewRef(ast::as_node(term)->f[ast::SORT]);
    return PyObject_GetAttr(term, S.names.sort);
}

int compatible(PyObject *expected, PyObject *actual) {
    if (S.plain_sorts) return PyObject_RichCompareBool(expected, actual, Py_EQ);
    Ref r(PyObject_Vectorcall(S.is_compatible, std::array<PyObject *, 2>{expected, actual}.data(), 2, nullptr));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace morvane::substitutions
