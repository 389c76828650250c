/*
 * Classifies formula objects and reads their sides. The three side readers share one helper, which
 * checks the node's kind afresh and uses an attribute lookup when it differs from the one asked
 * for.
 */
#include "kit/connective.hpp"

#include <initializer_list>

namespace morvane::connective {

int kind(const ast::Api *api, PyObject *o) {
    int k = ast::kind_of(api, o);
    if (k >= 0) return k >= ast::NOT && k <= ast::IFF ? k : -1;
    for (int c : {ast::NOT, ast::AND, ast::OR, ast::IMPLIES, ast::IFF}) {
        int r = PyObject_IsInstance(o, reinterpret_cast<PyObject *>(api->classes[c]));
        // Any nonzero answer ends the search: a match gives its kind, and an error becomes -2
        // because -1 already means no connective.
        if (r) return r < 0 ? -2 : c;
    }
    return -1;
}

namespace {

PyObject *field(const ast::Api *api, PyObject *o, int k, int slot, const char *name) {
    if (ast::kind_of(api, o) == k) return Py_NewRef(ast::as_node(o)->f[slot]);
    return PyObject_GetAttrString(o, name);
}

}  // namespace

PyObject *operand(const ast::Api *api, PyObject *o) { return field(api, o, ast::NOT, ast::OPERAND, "operand"); }
PyObject *left(const ast::Api *api, PyObject *o, int k) { return field(api, o, k, ast::LEFT, "left"); }
PyObject *right(const ast::Api *api, PyObject *o, int k) { return field(api, o, k, ast::RIGHT, "right"); }

}  // namespace morvane::connective
