#include "bindings/core/ast/record.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bindings/core/ast/construct.hpp"
#include "bindings/core/ast/kinds.hpp"
#include "kit/method.hpp"
#include "kit/native_record.hpp"
#include "kit/nothrow.hpp"

namespace morvane::ast {

namespace {

PyObject *g_rebuild = nullptr;  // morvane.core.ast._rebuild
PyObject *g_dataclass_fields = nullptr;  // dataclasses.fields

// A derived record may add fields of its own: puts the value of every field
// its __init__ takes into `kwargs`, where not there already.
bool add_derived_fields(PyObject *self, PyObject *kwargs) {
    Ref fields(PyObject_CallOneArg(g_dataclass_fields, (PyObject *)Py_TYPE(self)));
    Ref iter(fields ? PyObject_GetIter(fields.get()) : nullptr);
    if (!iter) return false;
    while (PyObject *item = PyIter_Next(iter.get())) {
        Ref field(item);
        Ref name(PyObject_GetAttrString(item, "name"));
        Ref init(name ? PyObject_GetAttrString(item, "init") : nullptr);
        int in_init = init ? PyObject_IsTrue(init.get()) : -1;
        int present = in_init > 0 ? PyDict_Contains(kwargs, name.get()) : 0;
        if (in_init < 0 || present < 0) return false;
        if (!in_init || present) continue;
        Ref value(PyObject_GetAttr(self, name.get()));
        if (!value || PyDict_SetItem(kwargs, name.get(), value.get()) < 0) return false;
    }
    return !PyErr_Occurred();
}

PyObject *node_reduce(PyObject *self, PyObject *) {
    Node *n = as_node(self);
    if (n->kind == UNINIT) {
        PyErr_Format(PyExc_TypeError, "cannot pickle an uninitialised '%s'", morvane::type_name(self));
        return nullptr;
    }
    const KindSpec &ks = kSpecs[n->kind];
    Ref kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    for (int i = 0; i < ks.nparams; ++i) {
        const char *name = ks.params[i].name;
        // FunctionApp's sort always follows return_sort.
        if (n->kind == FUNCTION_APP && ks.params[i].kwonly) continue;
        int fi = -1;
        for (int j = 0; j < ks.nfields; ++j)
            if (std::string(ks.fields[j].name) == name) fi = j;
        if (fi < 0) continue;
        if (PyDict_SetItemString(kwargs.get(), name, n->f[ks.fields[fi].slot]) < 0) return nullptr;
    }
    if (!is_own_class(Py_TYPE(self)) && !add_derived_fields(self, kwargs.get())) return nullptr;
    PyObject *state = Py_None;
    Ref dict;
    if (Py_TYPE(self)->tp_dictoffset) {
        dict.reset(PyObject_GetAttrString(self, "__dict__"));
        if (!dict) PyErr_Clear();
        else if (PyDict_Check(dict.get()) && PyDict_GET_SIZE(dict.get()) > 0) state = dict.get();
    }
    return Py_BuildValue("O(OO)O", g_rebuild, (PyObject *)Py_TYPE(self), kwargs.get(), state);
}

}  // namespace

PyMethodDef node_methods[] = {
    {"__reduce__", slot<node_reduce, kRecord>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

namespace {

// --- field access ---------------------------------------------------------------

// Field descriptors read the slot named by their FieldSpec (closure);
// the two caches use the pseudo-slots below.
constexpr int HASH_CACHE = -1, FREE_VARS = -2;
const FieldSpec kHashCache = {"_hash_cache", HASH_CACHE, T_INT};
const FieldSpec kFreeVars = {"_free_vars", FREE_VARS, T_VARSET};

PyObject *get_field(PyObject *self, void *closure) {
    auto *fa = static_cast<const FieldSpec *>(closure);
    Node *n = as_node(self);
    PyObject *v = nullptr;
    if (fa->slot >= 0)
        v = n->f[fa->slot];  // also while a derived record's __init__ sets the fields
    else if (fa->slot == HASH_CACHE && n->kind < N_NODE_KINDS && kSpecs[n->kind].cached_hash)
        return PyLong_FromSsize_t(n->hash);
    else if (fa->slot == FREE_VARS && n->kind != UNINIT)
        v = n->fv;
    if (!v) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", morvane::type_name(self),
                     fa->name);
        return nullptr;
    }
    Py_INCREF(v);
    return v;
}

// Fields accept a value only while the node is not yet built: the generated
// __init__ of a derived record sets them one by one (with the base object's
// attribute setter) before it runs __post_init__, which validates them and
// completes the node.  Afterwards they are frozen like the rest of the node.
int set_field_descr(PyObject *self, PyObject *value, void *closure) {
    auto *fa = static_cast<const FieldSpec *>(closure);
    Node *n = as_node(self);
    if (n->kind != UNINIT || fa->slot < 0 || !value) {
        PyErr_Format(g_imports.frozen_instance_error, value ? "cannot assign to field '%s'" : "cannot delete field '%s'",
                     fa->name);
        return -1;
    }
    if (!has_field(kind_for_type(Py_TYPE(self)), fa)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no field '%s'", morvane::type_name(self), fa->name);
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(n->f[fa->slot], value);
    return 0;
}

// Getset definitions must outlive the descriptors made from them (a deque
// keeps its elements where they are as it grows).
std::deque<PyGetSetDef> *g_getsets = nullptr;

// What help() says of a field.
const char *field_doc(const char *name) {
    static const char *const docs[][2] = {
        {"sort", "The sort of the term."},
        {"id", "The variable's index, an int of at least 0."},
        {"kind", "The variable's VariableKind."},
        {"name", "The constant's name, a non-empty str."},
        {"func", "The function symbol: a str, or a function variable."},
        {"pred", "The predicate symbol: a str, or a predicate variable."},
        {"arity", "The number of arguments."},
        {"args", "The argument terms, a tuple."},
        {"return_sort", "The sort of the application's values (also its `sort`)."},
        {"left", "The left side."},
        {"right", "The right side."},
        {"operand", "The negated formula."},
        {"variable", "The bound variable."},
        {"body", "The formula the quantifier binds its variable in."},
        {"_hash_cache", "The hash, computed once when the node is built."},
        {"_free_vars", "The free variables, collected once when the node is built."},
    };
    for (auto &d : docs)
        if (std::strcmp(d[0], name) == 0) return d[1];
    return nullptr;
}

bool add_descriptor(PyObject *ns, const FieldSpec &fa) {
    g_getsets->push_back({fa.name, slot<get_field, kFields>, slot<set_field_descr, kFields>, field_doc(fa.name),
                          const_cast<FieldSpec *>(&fa)});
    PyObject *d = PyDescr_NewGetSet(g_api.node_base, &g_getsets->back());
    if (!d) return false;
    int rc = PyDict_SetItemString(ns, fa.name, d);
    Py_DECREF(d);
    return rc == 0;
}

// --- attribute guard ------------------------------------------------------------

int guarded_setattr(PyObject *self, PyObject *name, PyObject *value) {
    PyTypeObject *tp = Py_TYPE(self);
    int kind = as_node(self)->kind;
    if (kind == UNINIT) kind = kind_for_type(tp);
    if (is_own_class(tp) || field_index(kind, name) >= 0) {
        if (value)
            PyErr_Format(g_imports.frozen_instance_error, "cannot assign to field %R", name);
        else
            PyErr_Format(g_imports.frozen_instance_error, "cannot delete field %R", name);
        return -1;
    }
    return PyObject_GenericSetAttr(self, name, value);
}

// __setattr__ / __delattr__ live in the class dictionaries of Term and
// Formula (like those of a frozen record), so that object.__setattr__ still
// works for derived records that store their fields in a __dict__.
PyObject *node_setattr_method(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 3 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__setattr__ expected a node, a name and a value");
        return nullptr;
    }
    if (guarded_setattr(args[0], args[1], args[2]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *node_delattr_method(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__delattr__ expected a node and a name");
        return nullptr;
    }
    if (guarded_setattr(args[0], args[1], nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef setattr_def = {"__setattr__", (PyCFunction)(void (*)())slot<node_setattr_method, kFields>, METH_FASTCALL,
                           nullptr};
PyMethodDef delattr_def = {"__delattr__", (PyCFunction)(void (*)())slot<node_delattr_method, kFields>, METH_FASTCALL,
                           nullptr};

// A C function installed as a method of a class made at run time.
bool add_method(PyObject *ns, PyMethodDef *def) {
    PyObject *fn = PyCFunction_New(def, nullptr);
    if (!fn) return false;
    PyObject *meth = PyInstanceMethod_New(fn);
    Py_DECREF(fn);
    if (!meth) return false;
    int rc = PyDict_SetItemString(ns, def->ml_name, meth);
    Py_DECREF(meth);
    return rc == 0;
}

// --- record semantics ------------------------------------------------------------

PyObject *g_s_post_init = nullptr;  // "__post_init__"
PyObject *g_post_init_fn = nullptr;  // the native __post_init__ (a builtin function)
PyObject *g_dataclass_replace = nullptr;  // dataclasses.replace

// Builds a node whose fields were set one by one: the values are taken out of
// the slots and handed to the construction, which validates them, sets them
// anew and fills the caches.  On failure the slots keep their values.
bool complete_from_fields(PyObject *self) {
    int kind = kind_for_type(Py_TYPE(self));
    const KindSpec &ks = kSpecs[kind];
    Node *n = as_node(self);
    PyObject *vals[5];
    for (int i = 0; i < ks.nparams; ++i) {
        vals[i] = nullptr;
        for (int j = 0; j < ks.nfields; ++j)
            if (std::strcmp(ks.fields[j].name, ks.params[i].name) == 0) vals[i] = n->f[ks.fields[j].slot];
        if (!vals[i]) {
            PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", morvane::type_name(self),
                         ks.params[i].name);
            return false;
        }
    }
    PyObject *held[4];
    for (int i = 0; i < 4; ++i) held[i] = std::exchange(n->f[i], nullptr);
    bool ok = init_fields(self, kind, vals);
    for (int i = 0; i < 4; ++i) {
        if (ok)
            Py_XDECREF(held[i]);
        else
            n->f[i] = held[i];
    }
    return ok;
}

// __post_init__(self): the construction hook.  The constructors of the node
// classes do its work themselves; called on a node whose fields a derived
// record's __init__ has set, it completes that node.  A complete node is left
// as it is.
PyObject *node_post_init(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 1 || !PyObject_TypeCheck(args[0], g_api.node_base)) {
        PyErr_SetString(PyExc_TypeError, "__post_init__ expected a node");
        return nullptr;
    }
    if (as_node(args[0])->kind == UNINIT && !complete_from_fields(args[0])) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

// The constructor runs a derived class's hook once the node is built (its
// call of the base hook then finds nothing left to do).
bool run_derived_post_init(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    if (is_own_class(tp)) return true;
    Ref hook(PyObject_GetAttr((PyObject *)tp, g_s_post_init));
    if (!hook) return false;
    if (hook.get() == g_post_init_fn) return true;
    Ref r(PyObject_CallMethodNoArgs(self, g_s_post_init));
    return bool(r);
}

namespace {

// __replace__(self, /, **changes), as frozen records have it (copy.replace).
PyObject *node_replace(PyObject *, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs != 1) {
        PyErr_SetString(PyExc_TypeError, "__replace__() takes the node and keyword arguments only");
        return nullptr;
    }
    return PyObject_Vectorcall(g_dataclass_replace, args, 1, kwnames);
}

PyMethodDef post_init_def = {"__post_init__", (PyCFunction)(void (*)())slot<node_post_init, kBuilding>, METH_FASTCALL,
                             "Validates the fields and fills the caches of a node whose fields were set one by one."};
PyMethodDef replace_def = {"__replace__", (PyCFunction)(void (*)())slot<node_replace, kBuilding>,
                           METH_FASTCALL | METH_KEYWORDS,
                           "A new node like this one with the given fields changed."};

// The declared type of a field, for the record description (new reference).
PyObject *field_type(FieldType t) {
    switch (t) {
        case T_SORT: return Py_NewRef(g_imports.sort_class);
        case T_INT: return Py_NewRef((PyObject *)&PyLong_Type);
        case T_KIND: return Py_NewRef(g_api.variable_kind);
        case T_STR: return Py_NewRef((PyObject *)&PyUnicode_Type);
        case T_SYMBOL: {  // Union[str, Any]: a name, or a predicate or function variable
            Ref typing(PyImport_ImportModule("typing"));
            Ref any(typing ? PyObject_GetAttrString(typing.get(), "Any") : nullptr);
            Ref uni(typing ? PyObject_GetAttrString(typing.get(), "Union") : nullptr);
            Ref members(any && uni ? PyTuple_Pack(2, (PyObject *)&PyUnicode_Type, any.get()) : nullptr);
            return members ? PyObject_GetItem(uni.get(), members.get()) : nullptr;
        }
        case T_TERMS: {  // tuple[Term, ...]
            Ref members(PyTuple_Pack(2, g_api.term_class, Py_Ellipsis));
            return members ? Py_GenericAlias((PyObject *)&PyTuple_Type, members.get()) : nullptr;
        }
        case T_TERM: return Py_NewRef(g_api.term_class);
        case T_FORMULA: return Py_NewRef(g_api.formula_class);
        case T_VARIABLE: return Py_NewRef((PyObject *)g_api.classes[VARIABLE]);
        case T_VARSET: return Py_GenericAlias((PyObject *)&PyFrozenSet_Type, (PyObject *)g_api.classes[VARIABLE]);
    }
    return nullptr;
}

PyObject *param_default(int dflt) {
    switch (dflt) {
        case DEFAULT_IND: return g_api.ind;
        case DEFAULT_INDIVIDUAL: return g_api.kind_individual;
        default: return nullptr;
    }
}

// The shadow record of a class (see kit/native_record.hpp): the class's own fields
// in field order (`sort` belongs to Term), then its caches.
PyObject *make_shadow(int kind, PyObject *shadow_base) {
    const KindSpec &ks = kSpecs[kind];
    std::vector<const FieldSpec *> own;
    for (int i = 0; i < ks.nfields; ++i)
        if (kind == TERM_BASE || std::strcmp(ks.fields[i].name, "sort") != 0) own.push_back(&ks.fields[i]);
    std::size_t n_plain = own.size();
    if (kind < N_NODE_KINDS && ks.cached_hash) {
        own.push_back(&kHashCache);
        if (kind == FUNCTION_APP || kind == PREDICATE_APP || kind == EQUALITY) own.push_back(&kFreeVars);
    }
    std::vector<Ref> types;
    std::vector<record::FieldDef> defs;
    for (std::size_t i = 0; i < own.size(); ++i) {
        types.emplace_back(field_type(own[i]->type));
        if (!types.back()) return nullptr;
        record::FieldDef d{own[i]->name, types.back().get()};
        d.cache = i >= n_plain;
        for (int j = 0; j < ks.nparams; ++j)
            if (std::strcmp(ks.params[j].name, own[i]->name) == 0) {
                d.dflt = param_default(ks.params[j].dflt);
                d.kw_only = ks.params[j].kwonly;
            }
        defs.push_back(d);
    }
    return record::shadow(ks.name, shadow_base, defs.data(), int(defs.size()));
}

// The names of a class's own fields and caches, as a slotted record lists
// them in __slots__ (records derived with slots=True must not make slots of
// their own for these names).
PyObject *own_field_names(PyObject *shadow) {
    Ref annotations(PyObject_GetAttrString(shadow, "__annotations__"));
    return annotations ? PySequence_Tuple(annotations.get()) : nullptr;
}

PyObject *rebuild(PyObject *, PyObject *args) {
    PyObject *cls, *kwargs, *state = Py_None;
    if (!PyArg_ParseTuple(args, "OO!|O:_rebuild", &cls, &PyDict_Type, &kwargs, &state)) return nullptr;
    Ref empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyObject_Call(cls, empty.get(), kwargs);
}

PyMethodDef rebuild_def = {"_rebuild", slot<rebuild, kBuilding>, METH_VARARGS,
                           "Rebuilds a node from its constructor keywords."};

// The call signature inspect shows for node class `cls`: the parameters of a
// frozen record with its fields (in field order, the keyword-only ones after
// the others, the caches left out), with their defaults and types.  Read on
// `cls` only: a class derived from it speaks through its own __init__.
bool set_signature(PyObject *cls) {
    static PyObject *parameter = nullptr, *signature = nullptr, *missing = nullptr, *positional = nullptr,
                    *keyword_only = nullptr;
    if (!parameter) {
        Ref inspect(PyImport_ImportModule("inspect"));
        Ref dataclasses(PyImport_ImportModule("dataclasses"));
        if (!inspect || !dataclasses) return false;
        parameter = PyObject_GetAttrString(inspect.get(), "Parameter");
        signature = parameter ? PyObject_GetAttrString(inspect.get(), "Signature") : nullptr;
        missing = signature ? PyObject_GetAttrString(dataclasses.get(), "MISSING") : nullptr;
        positional = missing ? PyObject_GetAttrString(parameter, "POSITIONAL_OR_KEYWORD") : nullptr;
        keyword_only = positional ? PyObject_GetAttrString(parameter, "KEYWORD_ONLY") : nullptr;
        if (!keyword_only) {
            Py_CLEAR(parameter);
            return false;
        }
    }
    Ref fields(PyObject_CallOneArg(g_dataclass_fields, cls));
    Ref before(PyList_New(0)), after(PyList_New(0));
    if (!fields || !before || !after) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields.get()); ++i) {
        PyObject *f = PyTuple_GET_ITEM(fields.get(), i);
        Ref init(PyObject_GetAttrString(f, "init"));
        if (!init) return false;
        if (init.get() != Py_True) continue;
        Ref name(PyObject_GetAttrString(f, "name")), type(PyObject_GetAttrString(f, "type"));
        Ref dflt(PyObject_GetAttrString(f, "default")), kw_only(PyObject_GetAttrString(f, "kw_only"));
        if (!name || !type || !dflt || !kw_only) return false;
        Ref args(PyTuple_Pack(2, name.get(), kw_only.get() == Py_True ? keyword_only : positional));
        Ref kwargs(Py_BuildValue("{sO}", "annotation", type.get()));
        if (!args || !kwargs ||
            (dflt.get() != missing && PyDict_SetItemString(kwargs.get(), "default", dflt.get()) < 0))
            return false;
        Ref p(PyObject_Call(parameter, args.get(), kwargs.get()));
        if (!p || PyList_Append(kw_only.get() == Py_True ? after.get() : before.get(), p.get()) < 0) return false;
    }
    if (PyList_SetSlice(before.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, after.get()) < 0) return false;
    Ref sig(PyObject_CallOneArg(signature, before.get()));
    Ref descriptor(sig ? make_class_signature(cls, sig.get()) : nullptr);
    return descriptor && PyObject_SetAttrString(cls, "__signature__", descriptor.get()) == 0;
}

}  // namespace

PyObject *make_class(PyObject *metaclass, int kind, PyObject *base, PyObject *shadow_base, Ref *shadow) {
    const KindSpec &ks = kSpecs[kind];
    Ref ns(PyDict_New());
    if (!ns) return nullptr;
    Ref slots(PyTuple_New(0));
    Ref doc(PyUnicode_FromString(ks.doc));
    if (!slots || !doc || PyDict_SetItemString(ns.get(), "__slots__", slots.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__doc__", doc.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__module__", Ref(PyUnicode_FromString("morvane.core.ast")).get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", Ref(PyUnicode_FromString(ks.name)).get()) < 0)
        return nullptr;
    // Field descriptors.  `sort` lives on Term and is inherited by terms.
    Ref match_args(PyList_New(0));
    for (int i = 0; i < ks.nfields; ++i) {
        if (kind != TERM_BASE && std::string(ks.fields[i].name) == "sort") continue;
        if (!add_descriptor(ns.get(), ks.fields[i])) return nullptr;
    }
    for (int i = 0; i < ks.nparams; ++i) {
        if (ks.params[i].kwonly) continue;
        Ref s(PyUnicode_FromString(ks.params[i].name));
        if (!s || PyList_Append(match_args.get(), s.get()) < 0) return nullptr;
    }
    if (is_base_kind(kind)) {
        if (!add_method(ns.get(), &setattr_def) || !add_method(ns.get(), &delattr_def) ||
            !add_method(ns.get(), &replace_def))
            return nullptr;
        Ref hook(PyInstanceMethod_New(g_post_init_fn));
        if (!hook || PyDict_SetItem(ns.get(), g_s_post_init, hook.get()) < 0) return nullptr;
    }
    Ref ma(PyList_AsTuple(match_args.get()));
    if (!ma || PyDict_SetItemString(ns.get(), "__match_args__", ma.get()) < 0) return nullptr;
    if (kind < N_NODE_KINDS && ks.cached_hash) {
        if (!add_descriptor(ns.get(), kHashCache)) return nullptr;
        if (kind == FUNCTION_APP || kind == PREDICATE_APP || kind == EQUALITY)
            if (!add_descriptor(ns.get(), kFreeVars)) return nullptr;
    }
    // What the record facility reads: the fields (inherited ones first) and
    // the parameters of a frozen record.
    shadow->reset(make_shadow(kind, shadow_base));
    if (!*shadow || !record::describe(ns.get(), shadow->get())) return nullptr;
    Ref name(PyUnicode_FromString(ks.name));
    Ref bases(PyTuple_Pack(1, base));
    if (!name || !bases) return nullptr;
    Ref cls(PyObject_CallFunctionObjArgs(metaclass, name.get(), bases.get(), ns.get(), nullptr));
    if (!cls) return nullptr;
    // The class was made without slots of its own (the fields live in the
    // native layout); from now on __slots__ names its fields, as it would
    // for a slotted record.
    Ref names(own_field_names(shadow->get()));
    if (!names || PyObject_SetAttrString(cls.get(), "__slots__", names.get()) < 0) return nullptr;
    if (!set_signature(cls.get())) return nullptr;
    // Direct construction through vectorcall where the metaclass allows it.
    reinterpret_cast<PyTypeObject *>(cls.get())->tp_vectorcall = node_vectorcall;
    return cls.release();
}


bool init_records(PyObject *module, PyObject *dataclasses) {
    g_getsets = new std::deque<PyGetSetDef>();
    g_s_post_init = PyUnicode_InternFromString("__post_init__");
    g_post_init_fn = PyCFunction_NewEx(&post_init_def, nullptr, Ref(PyUnicode_FromString("morvane.core.ast")).get());
    g_dataclass_replace = PyObject_GetAttrString(dataclasses, "replace");
    g_dataclass_fields = PyObject_GetAttrString(dataclasses, "fields");
    if (!g_s_post_init || !g_post_init_fn || !g_dataclass_replace || !g_dataclass_fields) return false;
    g_rebuild = PyCFunction_NewEx(&rebuild_def, nullptr, Ref(PyUnicode_FromString("morvane.core.ast")).get());
    return g_rebuild && PyModule_AddObjectRef(module, "_rebuild", g_rebuild) == 0;
}

}  // namespace morvane::ast
