#include "bindings/core/substitutions/state.hpp"

#include <array>

namespace morvane::substitutions {

State S;

namespace {

// Nodes answer from their kind; anything else asks the class (which may
// have registered virtual subclasses).
int is_kind(PyObject *o, unsigned kinds, PyObject *cls) {
    int k = ast::kind_of(S.ast, o);
    if (k >= 0) return (kinds >> k) & 1u;
    return PyObject_IsInstance(o, cls);
}

PyObject *cls(int kind) { return reinterpret_cast<PyObject *>(S.ast->classes[kind]); }

constexpr unsigned bit(int k) { return 1u << k; }

}  // namespace

int is_term(PyObject *o) {
    return is_kind(o, bit(ast::VARIABLE) | bit(ast::CONSTANT) | bit(ast::FUNCTION_APP) | bit(ast::TERM_BASE),
                   S.ast->term_class);
}
int is_formula(PyObject *o) {
    return is_kind(o,
                   bit(ast::PREDICATE_APP) | bit(ast::EQUALITY) | bit(ast::NOT) | bit(ast::AND) | bit(ast::OR) |
                       bit(ast::IMPLIES) | bit(ast::IFF) | bit(ast::FORALL) | bit(ast::EXISTS) |
                       bit(ast::FORMULA_BASE),
                   S.ast->formula_class);
}
int is_variable(PyObject *o) { return is_kind(o, bit(ast::VARIABLE), cls(ast::VARIABLE)); }
int is_constant(PyObject *o) { return is_kind(o, bit(ast::CONSTANT), cls(ast::CONSTANT)); }
int is_function_app(PyObject *o) { return is_kind(o, bit(ast::FUNCTION_APP), cls(ast::FUNCTION_APP)); }
int is_predicate_app(PyObject *o) { return is_kind(o, bit(ast::PREDICATE_APP), cls(ast::PREDICATE_APP)); }
int is_equality(PyObject *o) { return is_kind(o, bit(ast::EQUALITY), cls(ast::EQUALITY)); }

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
