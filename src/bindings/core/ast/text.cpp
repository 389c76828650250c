#include "bindings/core/ast/text.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

#include "bindings/core/ast/kinds.hpp"
#include "kit/guard.hpp"
#include "kit/memory.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace morvane::ast {

namespace {

// The repr of a node is built into one buffer.  A tree that shares
// subtrees (a DAG) can stand for a text far longer than memory: once the
// buffer passes a size worth a look, the whole text is measured (each
// shared object once) and MemoryError names its length when it would not
// fit, instead of the build running on until memory is gone.
struct ReprText {
    PyObject *root;
    std::string out;
    bool measured = false;
};

bool is_native_repr(PyObject *o) {
    return PyObject_TypeCheck(o, g_api.node_base) && Py_TYPE(o)->tp_repr == node_repr &&
           as_node(o)->kind != UNINIT;
}

double utf8_length(PyObject *str) {
    Py_ssize_t size;
    return PyUnicode_AsUTF8AndSize(str, &size) ? double(size) : -1;
}

// The length of the text append_repr writes for `o` (-1 with an exception
// set); objects met again are looked up in `memo`.
double repr_length(PyObject *o, std::unordered_map<PyObject *, double> &memo) {
    StackGuard guard(" while getting the repr of a node");
    if (!guard) return -1;
    if (Py_REFCNT(o) > 1) {
        auto it = memo.find(o);
        if (it != memo.end()) return it->second;
    }
    double n;
    if (is_native_repr(o)) {
        Ref qual(PyType_GetQualName(Py_TYPE(o)));
        n = qual ? utf8_length(qual.get()) : -1;
        if (n < 0) return -1;
        const KindSpec &ks = kSpecs[as_node(o)->kind];
        n += 2;  // the parentheses
        for (int i = 0; i < ks.nfields; ++i) {
            double f = repr_length(as_node(o)->f[ks.fields[i].slot], memo);
            if (f < 0) return -1;
            n += (i ? 2 : 0) + double(std::strlen(ks.fields[i].name)) + 1 + f;
        }
    } else if (PyTuple_CheckExact(o)) {
        Py_ssize_t k = PyTuple_GET_SIZE(o);
        n = 2 + (k == 1 ? 1 : 0) + (k > 1 ? 2 * double(k - 1) : 0);
        for (Py_ssize_t i = 0; i < k; ++i) {
            double f = repr_length(PyTuple_GET_ITEM(o, i), memo);
            if (f < 0) return -1;
            n += f;
        }
    } else {
        Ref r(PyObject_Repr(o));
        n = r ? utf8_length(r.get()) : -1;
        if (n < 0) return -1;
    }
    if (Py_REFCNT(o) > 1) memo.emplace(o, n);
    return n;
}

bool append_utf8(ReprText &t, PyObject *str) {
    Py_ssize_t size;
    const char *s = PyUnicode_AsUTF8AndSize(str, &size);
    if (!s) return false;
    t.out.append(s, size_t(size));
    if (t.measured || t.out.size() <= kSmallRequest) return true;
    t.measured = true;
    std::unordered_map<PyObject *, double> memo;
    double n = repr_length(t.root, memo);
    if (n < 0 || !text_fits(n, "the repr of this node")) return false;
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
