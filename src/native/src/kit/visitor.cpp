#include "kit/visitor.hpp"

#include <vector>

#include "kit/guard.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::visitor {

namespace {

// The handlers' visits of children: a walk over a large tree goes through
// here once a node, and may run no interpreted code in between.
Ticker child_ticker{4096};

}  // namespace

PyObject *derive(PyObject *bases, const char *name, const char *module, const MethodSpec *methods,
                 const char *doc, PyObject *extra) {
    Ref base_tuple(PyTuple_Check(bases) ? Py_NewRef(bases) : PyTuple_Pack(1, bases));
    Ref ns(PyDict_New());
    if (!base_tuple || !ns) return nullptr;
    Ref mod(PyUnicode_FromString(module)), qual(PyUnicode_FromString(name));
    if (!mod || !qual || PyDict_SetItemString(ns.get(), "__module__", mod.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", qual.get()) < 0)
        return nullptr;
    if (doc) {
        Ref d(PyUnicode_FromString(doc));
        if (!d || PyDict_SetItemString(ns.get(), "__doc__", d.get()) < 0) return nullptr;
    }
    if (extra && PyDict_Update(ns.get(), extra) < 0) return nullptr;
    for (const MethodSpec *s = methods; s && s->name; ++s) {
        Ref m(make_method(*s, name));
        if (!m || PyDict_SetItemString(ns.get(), s->name, m.get()) < 0) return nullptr;
    }

    // types.new_class(name, bases, None, operator.methodcaller("update", ns))
    Ref types(PyImport_ImportModule("types")), op(PyImport_ImportModule("operator"));
    if (!types || !op) return nullptr;
    Ref fill(PyObject_CallMethod(op.get(), "methodcaller", "sO", "update", ns.get()));
    if (!fill) return nullptr;
    return PyObject_CallMethod(types.get(), "new_class", "sOOO", name, base_tuple.get(), Py_None, fill.get());
}

PyObject *call_visit(PyObject *self, PyObject *node) {
    static PyObject *visit_name = PyUnicode_InternFromString("visit");
    if (!visit_name || !check_stack() || !child_ticker.tick()) return nullptr;
    PyObject *stack[2] = {self, node};
    return PyObject_VectorcallMethod(visit_name, stack, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

PyObject *visit_each(PyObject *self, PyObject *items) {
    // A snapshot: the visits may change a list they were given, and other
    // threads may run between them.
    Ref seq(snapshot(items, "args must be iterable"));
    if (!seq) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
    // The visits run first: they may run other code, which must never meet
    // a tuple with empty slots.
    std::vector<Ref> visited;
    visited.reserve(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        visited.emplace_back(call_visit(self, PyTuple_GET_ITEM(seq.get(), i)));
        if (!visited.back()) return nullptr;
    }
    Ref results(PyTuple_New(n));
    if (!results) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(results.get(), i, visited[std::size_t(i)].release());
    return results.release();
}

bool assert_kind(int ok) {
    if (ok < 0) return false;
    if (!ok) {
        PyErr_SetNone(PyExc_AssertionError);
        return false;
    }
    return true;
}

bool read_assertions_enabled() {
    PyObject *flags = PySys_GetObject("flags");  // borrowed
    if (!flags) return true;
    Ref opt(PyObject_GetAttrString(flags, "optimize"));
    if (!opt) {
        PyErr_Clear();
        return true;
    }
    long v = PyLong_AsLong(opt.get());
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return v == 0;
}

}  // namespace morvane::visitor
