/*
 * Turns C++ callables and descriptions into Python methods, functions, classes and records.
 * Callables go through a MethodSpec to make_method, and classes come from calling a metaclass,
 * make_dataclass or an enum base with names that C++ supplies. The pieces are meant to be
 * combined: method objects go into a namespace dict, the dict goes to make_class or
 * make_dataclass, and a Maker can then be set up for the finished class. Looked-up standard
 * helpers sit in function-local statics and are never released.
 */
#include "kit/records.hpp"

#include "kit/method.hpp"

#include <string_view>

namespace morvane::records {

using namespace nb::literals;

namespace detail {

// The caller starts `out` as "(", so a size of 1 means that no parameter has been written yet.
// That decides both the comma and the "$" mark, which a parameter named "self" gets only in first
// place. For self, target and premises=None the text grows as "($self", "($self, target", "($self,
// target, premises=None".
void signature_part(std::string &out, const char *name, PyObject *default_value) {
    if (out.size() > 1) out += ", ";
    if (out.size() == 1 && std::string_view(name) == "self") out += '$';
    out += name;
    if (default_value) {
        nb::str text = nb::repr(nb::handle(default_value));
        out += '=';
        out += text.c_str();
    }
}

}  // namespace detail

nb::object method(const char *owner, const char *name, nb::object fn, const char *doc, const char *signature) {
    MethodSpec spec;
    spec.name = name;
    spec.doc = doc;
    spec.callable = fn.ptr();
    spec.text_signature = signature;
    return check(make_method(spec, owner));
}

// The local `module_name` has to outlive the make_method call, because the spec holds only a
// pointer into its text. The owner is null, as there is no class.
nb::object function(nb::module_ &m, const char *name, nb::object fn, const char *doc, const std::string &signature) {
    nb::str module_name = nb::borrow<nb::str>(nb::getattr(m, "__name__"));
    MethodSpec spec;
    spec.name = name;
    spec.doc = doc;
    spec.callable = fn.ptr();
    spec.text_signature = signature.c_str();
    spec.function = true;
    spec.module = module_name.c_str();
    nb::object f = check(make_method(spec, nullptr));
    nb::setattr(m, name, f);
    return f;
}

// Setter and deleter are None, so assigning or deleting the attribute raises AttributeError. With
// a null `doc`, property falls back to the getter's own docstring.
nb::object property(nb::object fn, const char *doc) {
    nb::handle prop((PyObject *)&PyProperty_Type);
    return prop(fn, nb::none(), nb::none(), doc ? nb::object(nb::str(doc)) : nb::none());
}

// The method object is wrapped by classmethod, so `fn` gets the class as its first argument where
// a plain method gets the instance.
nb::object classmethod(const char *owner, const char *name, nb::object fn) {
    return check(PyClassMethod_New(method(owner, name, fn).ptr()));
}

nb::object staticmethod(nb::object fn) { return check(PyStaticMethod_New(fn.ptr())); }

namespace {

// Writes into the caller's dict itself, since an nb::dict is a reference and not a copy: use a
// fresh `ns` for each class. A null `doc` leaves a "__doc__" already in the dict alone.
void set_names(nb::dict &ns, const char *module, const char *name, const char *doc) {
    ns["__module__"] = module;
    ns["__qualname__"] = name;
    if (doc) ns["__doc__"] = doc;
}

// What the standard helpers read from the calling frame, set again.
void fix_names(nb::handle cls, const char *module, const char *name) {
    nb::setattr(cls, "__module__", nb::str(module));
    nb::setattr(cls, "__qualname__", nb::str(name));
}

}  // namespace

nb::object make_class(const char *module, const char *name, const char *doc, nb::tuple bases, nb::dict ns,
                      nb::handle metaclass) {
    set_names(ns, module, name, doc);
    nb::handle meta = metaclass ? metaclass : nb::handle((PyObject *)&PyType_Type);
    return meta(name, bases, ns);
}

// The text is parsed by inspect itself: a throwaway function carries it, and the signature read
// off that function is adapted and stored as `__signature__`, which inspect.signature looks for on
// a class. The probe is only inspected here and not called, so None can stand as its callable.
void class_signature(nb::handle cls, const char *text_signature) {
    static nb::handle signature_of = nb::object(nb::module_::import_("inspect").attr("signature")).release();
    // inspect reads the text form off a function: one made for the purpose.
    MethodSpec spec;
    spec.name = "__init__";
    spec.callable = Py_None;
    spec.text_signature = text_signature;
    spec.function = true;
    nb::object probe = check(make_method(spec, nullptr));
    nb::object signature = signature_of(probe);
    nb::setattr(cls, "__signature__", check(make_class_signature(cls.ptr(), signature.ptr())));
}

// release() gives up ownership, so no destructor touches the Python object at process exit, when
// the interpreter may already be gone.
nb::object field(nb::kwargs kwargs) {
    // Kept for the life of the process.
    static nb::handle fn = nb::object(nb::module_::import_("dataclasses").attr("field")).release();
    return fn(**kwargs);
}

nb::object make_dataclass(const char *module, const char *name, const char *doc, const std::vector<Field> &fields,
                          nb::dict ns, DataclassOptions o, nb::tuple bases) {
    static nb::handle make = nb::object(nb::module_::import_("dataclasses").attr("make_dataclass")).release();
    nb::list spec;
    for (const Field &f : fields) {
        // An invalid object means no default, while a default of None is a valid object and gives
        // a three-item tuple. As in a class statement, a field without a default may not follow
        // one with a default among the __init__ parameters.
        if (f.default_.is_valid())
            spec.append(nb::make_tuple(f.name, f.type, f.default_));
        else
            spec.append(nb::make_tuple(f.name, f.type));
    }
    // The docstring must be in the namespace before the class is made, because dataclasses writes
    // a generated one when it finds none.
    set_names(ns, module, name, doc);
    nb::object cls = make(name, spec, "bases"_a = bases, "namespace"_a = ns, "init"_a = o.init, "repr"_a = o.repr,
                          "eq"_a = o.eq, "order"_a = o.order, "unsafe_hash"_a = o.unsafe_hash,
                          "frozen"_a = o.frozen, "slots"_a = o.slots);
    fix_names(cls, module, name);
    return cls;
}

nb::object make_enum(const char *module, const char *name, const char *doc,
                     std::initializer_list<std::pair<const char *, nb::object>> members, nb::handle base) {
    nb::list items;
    for (auto &[n, v] : members) items.append(nb::make_tuple(n, v));
    nb::object cls = base(name, items, "module"_a = module, "qualname"_a = name);
    // Set afterwards because the functional enum call has no parameter for a docstring.
    if (doc) nb::setattr(cls, "__doc__", nb::str(doc));
    return cls;
}

// Call once per Maker: names are appended, while operator() counts from index 0. The extra
// reference to the class is not given back.
void Maker::init(nb::handle cls, std::initializer_list<const char *> fields) {
    cls_ = cls.inc_ref();
    for (const char *f : fields) names_.push_back(intern(f));
}

// Values pair with names by position, so there must be no more values than names given to init;
// with fewer, the remaining fields stay unset. A class with a `__new__` of its own is allocated
// directly, which skips that `__new__`. PyObject_GenericSetAttr goes past the `__setattr__` with
// which a frozen data class refuses assignment. If setting a field fails, `o` drops the
// half-filled record as the exception leaves.
nb::object Maker::operator()(std::initializer_list<PyObject *> values) const {
    auto *tp = reinterpret_cast<PyTypeObject *>(cls_.ptr());
    // object.__new__ lays out the instance as the interpreter does for a
    // call of the class (attribute values kept in the object itself, where
    // the interpreter does that, instead of in a dictionary of their own).
    static PyObject *no_args = PyTuple_New(0);
    nb::object o = tp->tp_new == PyBaseObject_Type.tp_new && no_args ? check(tp->tp_new(tp, no_args, nullptr))
                                                                     : check(tp->tp_alloc(tp, 0));
    std::size_t i = 0;
    for (PyObject *v : values)
        if (PyObject_GenericSetAttr(o.ptr(), names_[i++], v) < 0) throw nb::python_error();
    return o;
}

}  // namespace morvane::records
