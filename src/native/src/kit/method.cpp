/*
 * Makes Python callables out of C++ functions or wrapped callables, and recognises them again by
 * module and name. make_method fills an object from a MethodSpec; a call then arrives at
 * method_vectorcall, which checks the stack and passes the arguments to the wrapped callable, to
 * raw_fn or to node_fn, in that order of preference. A second, smaller descriptor shows a
 * signature on one class and hides it from subclasses. Both types are created on first use and
 * kept in globals.
 */
#include "kit/method.hpp"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
// Python 3.12 brought these names into Python.h; older headers have them in structmember.h,
// without the prefix.
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

#include <cstdio>
#include <cstring>

#include "kit/guard.hpp"
#include "kit/nothrow.hpp"
#include "kit/pyutil.hpp"

namespace morvane {

namespace {

// Method object wrapping one C++ function.
struct Method {
    // The object header has to come first, since the code casts between PyObject and Method
    // pointers.
    PyObject_HEAD
    vectorcallfunc vectorcall;
    NodeFn node_fn;
    RawFn raw_fn;
    PyObject *callable;
    // Looked up once in make_method; the reference held in callable keeps its target alive.
    vectorcallfunc call;  // the callable's own vectorcall, when it has one
    PyObject *name;
    PyObject *qualname;
    PyObject *doc;
    PyObject *text_signature;
    PyObject *module;
    int abstract;
    // Non-zero for a plain function: it needs no self, the descriptor returns it unbound, and it
    // can be pickled when it has a module.
    int function;
};

PyTypeObject *g_method_type = nullptr;

// The wrapped callable, through its own vectorcall when it has one.
PyObject *call_wrapped(Method *m, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    if (m->call) return m->call(m->callable, args, nargsf, kwnames);
    return PyObject_Vectorcall(m->callable, args, nargsf, kwnames);
}

PyObject *method_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *m = reinterpret_cast<Method *>(callable);
    // nargsf may carry a flag bit beside the count, which the macro strips. The wrapped callable
    // gets nargsf whole, so the flag reaches it.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // A plain function has no self to ask for. This branch does not look at raw_fn or node_fn, so
    // a spec marked as function must bring a callable.
    if (m->function) {
        if (!check_stack()) return nullptr;
        return call_wrapped(m, args, nargsf, kwnames);
    }
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "%U() missing required argument 'self'", m->qualname);
        return nullptr;
    }
    if (!check_stack()) return nullptr;
    if (m->callable) return call_wrapped(m, args, nargsf, kwnames);
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (!m->raw_fn) {
        // nargs counts self, and keyword values follow the positional ones in args. So f(x) and
        // f(node=x) both leave the node in args[1], while f(x, y) has nargs 3 and is reported as 2
        // given.
        bool ok = (nargs == 2 && nkw == 0) ||
                  (nargs == 1 && nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "node") == 0);
        if (!ok) {
            PyErr_Format(PyExc_TypeError, "%U() takes exactly one argument 'node' (%zd given)", m->qualname,
                         nargs - 1 + nkw);
            return nullptr;
        }
    }
    // The functions are C++: no exception of theirs may reach the interpreter.
    try {
        // Keyword values lie after the nargs - 1 positional ones, in the order of kwnames.
        if (m->raw_fn) return m->raw_fn(args[0], args + 1, nargs - 1, kwnames);
        return m->node_fn(args[0], args[1]);
    } catch (...) {
        const char *name = PyUnicode_AsUTF8(m->qualname);
        char where[256];
        std::snprintf(where, sizeof where, " in %.200s", name ? name : "a method");
        // A failed name lookup leaves an exception of its own, which must go before the C++ error
        // is set.
        if (!name) PyErr_Clear();
        set_cpp_error(where);
        return nullptr;
    }
}

// Access through the class gives the object itself; access through an instance gives a bound
// method that puts obj in front of the arguments, where method_vectorcall expects self.
PyObject *method_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None || reinterpret_cast<Method *>(self)->function) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// An instance of a heap type holds a reference to its type. The type is read before the memory is
// freed and released last.
void method_dealloc(PyObject *self) {
    auto *m = reinterpret_cast<Method *>(self);
    PyTypeObject *tp = Py_TYPE(self);
    Py_XDECREF(m->name);
    Py_XDECREF(m->qualname);
    Py_XDECREF(m->doc);
    Py_XDECREF(m->text_signature);
    Py_XDECREF(m->module);
    Py_XDECREF(m->callable);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject *method_repr(PyObject *self) {
    auto *m = reinterpret_cast<Method *>(self);
    return PyUnicode_FromFormat(m->function ? "<function %U>" : "<method %U>", m->qualname);
}

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(reinterpret_cast<Method *>(self)->name); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(reinterpret_cast<Method *>(self)->qualname); }
// make_method stores None when the spec has no doc, so the field is not NULL here.
PyObject *get_doc(PyObject *self, void *) { return Py_NewRef(reinterpret_cast<Method *>(self)->doc); }
PyObject *get_module(PyObject *self, void *) {
    auto *m = reinterpret_cast<Method *>(self);
    return Py_NewRef(m->module ? m->module : Py_None);
}
PyObject *get_abstract(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<Method *>(self)->abstract);
}
PyObject *get_signature(PyObject *self, void *) {
    auto *m = reinterpret_cast<Method *>(self);
    if (m->text_signature) return Py_NewRef(m->text_signature);
    // This text agrees with the check in method_vectorcall: self by position, node by position or
    // keyword.
    if (m->node_fn) return PyUnicode_FromString("($self, /, node)");
    Py_RETURN_NONE;
}

// A function pickles by reference, as the interpreter's own functions do:
// by its name, looked up in its module.
PyObject *method_reduce(PyObject *self, PyObject *) {
    auto *m = reinterpret_cast<Method *>(self);
    if (!m->function || !m->module) {
        PyErr_Format(PyExc_TypeError, "cannot pickle method %U", m->qualname);
        return nullptr;
    }
    // pickle reads a str returned by __reduce__ as the name of a global object.
    return Py_NewRef(m->qualname);
}

PyMethodDef method_methods[] = {
    {"__reduce__", method_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef method_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__isabstractmethod__", get_abstract, nullptr, nullptr, nullptr},
    {"__text_signature__", get_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Through this member a type made from a spec tells the interpreter where the vectorcall pointer
// lies in each instance.
PyMemberDef method_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Method, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyVectorcall_Call sends calls made with a tuple and a dict through the same vectorcall pointer,
// so they meet the same checks.
PyType_Slot method_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(method_dealloc)},
    {Py_tp_repr, reinterpret_cast<void *>(method_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(method_descr_get)},
    {Py_tp_getset, method_getset},
    {Py_tp_methods, method_methods},
    {Py_tp_members, method_members},
    {0, nullptr},
};

PyType_Spec method_spec = {
    "morvane.method",
    sizeof(Method),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION,
    method_slots,
};

// A failed creation leaves the global NULL and an exception set; the next call tries again.
PyTypeObject *method_type() {
    if (!g_method_type) g_method_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&method_spec));
    return g_method_type;
}

// The descriptor of make_class_signature.
struct ClassSignature {
    PyObject_HEAD
    PyObject *cls;  // borrowed: classes live as long as their dictionaries
    PyObject *signature;
};

// If B derives from A and the descriptor was made for A, reading it on A gives the signature, but
// on B, where it is inherited, None. An instance gives None too.
PyObject *class_signature_get(PyObject *self, PyObject *obj, PyObject *owner) {
    auto *d = reinterpret_cast<ClassSignature *>(self);
    if (obj == nullptr || obj == Py_None) {
        if (owner == d->cls) return Py_NewRef(d->signature);
    }
    Py_RETURN_NONE;
}

void class_signature_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<ClassSignature *>(self)->signature);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyType_Slot class_signature_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(class_signature_dealloc)},
    {Py_tp_descr_get, reinterpret_cast<void *>(class_signature_get)},
    {0, nullptr},
};

PyType_Spec class_signature_spec = {
    "morvane.class_signature",
    sizeof(ClassSignature),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    class_signature_slots,
};

PyTypeObject *g_class_signature_type = nullptr;

}  // namespace

PyObject *make_class_signature(PyObject *cls, PyObject *signature) {
    if (!g_class_signature_type) {
        g_class_signature_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&class_signature_spec));
        if (!g_class_signature_type) return nullptr;
    }
    auto *d = PyObject_New(ClassSignature, g_class_signature_type);
    if (!d) return nullptr;
    // No reference is taken, which is why the dealloc releases the signature alone.
    d->cls = cls;
    d->signature = Py_NewRef(signature);
    return reinterpret_cast<PyObject *>(d);
}

bool is_package_function(PyObject *obj, const char *module, const char *name) {
    // The type is compared by name, not by address, so a type that another extension module made
    // under this name matches as well.
    if (std::strcmp(Py_TYPE(obj)->tp_name, method_spec.name) != 0) return false;
    auto attribute_is = [obj](const char *attribute, const char *value) {
        PyObject *v = PyObject_GetAttrString(obj, attribute);
        bool same = v && PyUnicode_Check(v) && PyUnicode_CompareWithASCIIString(v, value) == 0;
        Py_XDECREF(v);
        // A missing attribute counts as no match, and its exception is not left pending.
        if (!v) PyErr_Clear();
        return same;
    };
    return attribute_is("__module__", module) && attribute_is("__name__", name);
}

PyObject *make_method(const MethodSpec &spec, const char *owner) {
    PyTypeObject *tp = method_type();
    if (!tp) return nullptr;
    Ref name(PyUnicode_InternFromString(spec.name));
    // With owner "A" and name "f" this gives "A.f"; without an owner both names are the same
    // object.
    Ref qualname(owner ? PyUnicode_FromFormat("%s.%s", owner, spec.name) : Py_NewRef(name.get()));
    if (!name || !qualname) return nullptr;
    Ref doc(spec.doc ? PyUnicode_FromString(spec.doc) : Py_NewRef(Py_None));
    if (!doc) return nullptr;
    Ref text_signature(spec.text_signature ? PyUnicode_FromString(spec.text_signature) : nullptr);
    if (spec.text_signature && !text_signature) return nullptr;
    // PyObject_New leaves the fields after the header unset. Each one that method_dealloc reads
    // must be assigned before the Py_DECREF below. Until release, the Ref locals own the strings,
    // so the early returns leak nothing.
    auto *m = PyObject_New(Method, tp);
    if (!m) return nullptr;
    m->vectorcall = method_vectorcall;
    m->node_fn = spec.node_fn;
    m->raw_fn = spec.raw_fn;
    m->callable = Py_XNewRef(spec.callable);
    // NULL when the callable has no vectorcall; call_wrapped then uses PyObject_Vectorcall, which
    // can fall back on tp_call.
    m->call = spec.callable ? PyVectorcall_Function(spec.callable) : nullptr;
    m->name = name.release();
    m->qualname = qualname.release();
    m->doc = doc.release();
    m->text_signature = text_signature.release();
    m->module = spec.module ? PyUnicode_FromString(spec.module) : nullptr;
    if (spec.module && !m->module) {
        Py_DECREF(m);
        return nullptr;
    }
    m->abstract = spec.abstract ? 1 : 0;
    m->function = spec.function ? 1 : 0;
    return reinterpret_cast<PyObject *>(m);
}

}  // namespace morvane
