#include "kit/records.hpp"

#include "kit/method.hpp"

namespace morvane::records {

using namespace nb::literals;

nb::object method(const char *owner, const char *name, nb::object fn, const char *doc) {
    MethodSpec spec;
    spec.name = name;
    spec.doc = doc;
    spec.callable = fn.ptr();
    return check(make_method(spec, owner));
}

nb::object property(nb::object fn, const char *doc) {
    nb::handle prop((PyObject *)&PyProperty_Type);
    return prop(fn, nb::none(), nb::none(), doc ? nb::object(nb::str(doc)) : nb::none());
}

nb::object classmethod(const char *owner, const char *name, nb::object fn) {
    return check(PyClassMethod_New(method(owner, name, fn).ptr()));
}

nb::object staticmethod(nb::object fn) { return check(PyStaticMethod_New(fn.ptr())); }

namespace {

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
        if (f.default_.is_valid())
            spec.append(nb::make_tuple(f.name, f.type, f.default_));
        else
            spec.append(nb::make_tuple(f.name, f.type));
    }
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
    if (doc) nb::setattr(cls, "__doc__", nb::str(doc));
    return cls;
}

void Maker::init(nb::handle cls, std::initializer_list<const char *> fields) {
    cls_ = cls.inc_ref();
    for (const char *f : fields) names_.push_back(intern(f));
}

nb::object Maker::operator()(std::initializer_list<PyObject *> values) const {
    auto *tp = reinterpret_cast<PyTypeObject *>(cls_.ptr());
    // tp_new, not tp_alloc: object.__new__ also lays out the instance's
    // attribute values the compact way (shared keys, no dictionary of its own).
    static PyObject *const empty = PyTuple_New(0);
    nb::object o = check(tp->tp_new(tp, empty, nullptr));
    std::size_t i = 0;
    for (PyObject *v : values)
        if (PyObject_GenericSetAttr(o.ptr(), names_[i++], v) < 0) throw nb::python_error();
    return o;
}

}  // namespace morvane::records
