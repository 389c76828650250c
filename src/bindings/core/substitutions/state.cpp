#include "bindings/core/substitutions/state.hpp"

#include <array>

#include "core/substitutions/options.hpp"
#include "kit/node_text.hpp"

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

PyObject *occurs_error(PyObject *var_id, PyObject *term) {
    // A shared term can stand for a text far longer than memory holds: the
    // text of a node that prints as the formula model's record form is
    // measured before it is built, any other text once it is built.
    constexpr Py_ssize_t limit = options::kOccursTermText;
    Ref text, length;
    PyTypeObject *tp = Py_TYPE(term);
    if (tp->tp_str == S.ast->node_base->tp_str && tp->tp_repr == S.ast->node_base->tp_repr) {
        // One character past the limit tells a whole text from a cut one;
        // only a cut one is measured.
        text.reset(node_repr_head(S.ast, term, limit + 1));
        if (!text) return nullptr;
        if (PyUnicode_GET_LENGTH(text.get()) <= limit) {
            length.reset(PyLong_FromSsize_t(PyUnicode_GET_LENGTH(text.get())));
        } else {
            text.reset();
            length.reset(node_repr_length(S.ast, term));
        }
    } else {
        text.reset(PyObject_Str(term));
        length.reset(text ? PyLong_FromSsize_t(PyUnicode_GET_LENGTH(text.get())) : nullptr);
    }
    Ref bound(length ? PyLong_FromSsize_t(limit) : nullptr);
    int cut = bound ? PyObject_RichCompareBool(length.get(), bound.get(), Py_GT) : -1;
    if (cut < 0) return nullptr;
    if (!cut) {
        if (!text) text.reset(PyObject_Str(term));
        if (!text) return nullptr;
        return unification_error(
            PyUnicode_FromFormat("Occur-check failed: variable v%S occurs in %U", var_id, text.get()));
    }
    text.reset(text ? PyUnicode_Substring(text.get(), 0, limit) : node_repr_head(S.ast, term, limit));
    if (!text) return nullptr;
    return unification_error(PyUnicode_FromFormat(
        "Occur-check failed: variable v%S occurs in %U... (cut after %zd of %S characters)", var_id, text.get(),
        limit, length.get()));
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
