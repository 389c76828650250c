#include "bindings/core/ast/text.hpp"

#include <cmath>
#include <string>

#include "bindings/core/ast/kinds.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/node_text.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::ast {

namespace {

// The repr of a node is built into one buffer.  A tree that shares
// subtrees (a DAG) can stand for a text far longer than memory: once the
// buffer passes a size worth a look, the whole text is measured (each
// shared object once, kit/node_text.hpp) and MemoryError names its length
// when it would not fit, instead of the build running on until memory is
// gone.
struct ReprText {
    PyObject *root;
    std::string out;
    bool measured = false;
};

bool is_native_repr(PyObject *o) {
    return PyObject_TypeCheck(o, g_api.node_base) && Py_TYPE(o)->tp_repr == node_repr &&
           as_node(o)->kind != UNINIT;
}

bool append_utf8(ReprText &t, PyObject *str) {
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(str, &size);
    if (!s) return false;
    t.out.append(s, size_t(size));
    if (t.measured || t.out.size() <= kSmallRequest) return true;
    t.measured = true;
    Ref length(node_repr_length(&g_api, t.root));
    if (!length) return false;
    double n = PyLong_AsDouble(length.get());
    if (n == -1.0 && PyErr_Occurred()) {  // past the range of a double
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        n = HUGE_VAL;
    }
    if (!text_fits(n, "the repr of this node")) return false;
    t.out.reserve(std::size_t(n));
    return true;
}

bool repr_into(PyObject *self, ReprText &t);

bool append_repr(PyObject *o, ReprText &t) {
    if (is_native_repr(o)) return repr_into(o, t);
    if (PyTuple_CheckExact(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        t.out += '(';
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) t.out += ", ";
            if (!append_repr(PyTuple_GET_ITEM(o, i), t)) return false;
        }
        if (n == 1) t.out += ',';
        t.out += ')';
        return true;
    }
    Ref r(PyObject_Repr(o));
    return r && append_utf8(t, r.get());
}

// The text of a large tree is long work: it looks for signals as it goes.
Ticker repr_ticker;

bool repr_into(PyObject *self, ReprText &t) {
    StackGuard guard(" while getting the repr of a node");
    if (!guard || !repr_ticker.tick()) return false;
    Ref qual(PyType_GetQualName(Py_TYPE(self)));
    if (!qual || !append_utf8(t, qual.get())) return false;
    t.out += '(';
    const KindSpec &ks = kSpecs[as_node(self)->kind];
    for (int i = 0; i < ks.nfields; ++i) {
        if (i) t.out += ", ";
        t.out += ks.fields[i].name;
        t.out += '=';
        if (!append_repr(as_node(self)->f[ks.fields[i].slot], t)) return false;
    }
    t.out += ')';
    return true;
}

PyObject *repr_node(PyObject *self) {
    if (as_node(self)->kind == UNINIT) {
        PyErr_Format(PyExc_AttributeError, "'%s' object is not initialised", morvane::type_name(self));
        return nullptr;
    }
    ReprText t{self};
    if (!repr_into(self, t)) return nullptr;
    return PyUnicode_DecodeUTF8(t.out.data(), Py_ssize_t(t.out.size()), "surrogatepass");
}

}  // namespace

PyObject *node_repr(PyObject *self) { return slot<repr_node, kRepr>(self); }

}  // namespace morvane::ast
