// Classes and records made from C++ for the binding layer.
//
// Python-level records (frozen data classes, enumerations) are made with the
// standard `dataclasses` and `enum` facilities, and plain classes by calling
// their metaclass, exactly as a class statement in module `module` would:
// `__module__` and `__qualname__` come out right on every Python version
// (the standard helpers otherwise read them from the calling frame, which
// C++ code does not have), so the classes pickle and print as their own.
// Methods are C++ functions in the kit's method objects (kit/method.hpp),
// which bind like Python functions.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kit/binding.hpp"

namespace morvane::records {

namespace nb = nanobind;

// The text signature `inspect` reads, "($self, target, premises=None)",
// from nanobind's argument annotations: each parameter's name, and its
// default's repr where it has one; a first parameter named "self" is the
// bound one.
namespace detail {
void signature_part(std::string &out, const char *name, PyObject *default_value);
inline void signature_of(std::string &out, const nb::arg_v &a) { signature_part(out, a.name_, a.value.ptr()); }
inline void signature_of(std::string &out, const nb::arg &a) { signature_part(out, a.name_, nullptr); }
template <class T>
void signature_of(std::string &, const T &) {}  // not a parameter (a return policy, say)
}  // namespace detail
template <class... Extra>
std::string text_signature(const Extra &...extra) {
    std::string out = "(";
    (detail::signature_of(out, extra), ...);
    return out + ")";
}

// `fn` (a nanobind function or any callable) as a method `name` of class
// `owner`: it gets the instance first.
nb::object method(const char *owner, const char *name, nb::object fn, const char *doc = nullptr,
                  const char *signature = nullptr);
// A C++ function or lambda as a method `name` of class `owner`, with
// nanobind's argument annotations (`"self"_a`, `nb::arg("x").none() = ...`),
// which also give the method its signature.
template <class F, class... Extra>
nb::object native_method(const char *owner, const char *name, F &&f, const Extra &...extra) {
    return method(owner, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...), nullptr,
                  text_signature(extra...).c_str());
}
// The same with a docstring.
template <class F, class... Extra>
nb::object documented_method(const char *owner, const char *name, const char *doc, F &&f, const Extra &...extra) {
    return method(owner, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...), doc,
                  text_signature(extra...).c_str());
}

// A module-level function `name` of module `m`: a C++ function or lambda
// with nanobind's argument annotations, which give its signature, and its
// docstring.  Set on the module and returned.
nb::object function(nb::module_ &m, const char *name, nb::object fn, const char *doc, const std::string &signature);
template <class F, class... Extra>
nb::object def(nb::module_ &m, const char *name, const char *doc, F &&f, const Extra &...extra) {
    return function(m, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...), doc,
                    text_signature(extra...));
}
// property(getter, doc=doc) over `fn`, which gets the instance.
nb::object property(nb::object fn, const char *doc = nullptr);
nb::object classmethod(const char *owner, const char *name, nb::object fn);
nb::object staticmethod(nb::object fn);

// `metaclass(name, bases, ns)` with __module__, __qualname__ and __doc__
// set; `metaclass` defaults to type.
nb::object make_class(const char *module, const char *name, const char *doc, nb::tuple bases, nb::dict ns,
                      nb::handle metaclass = nb::handle());

// Gives `cls` the call signature `text_signature` ("(left, right)") for
// inspect.signature and help(), where its construction is native.
void class_signature(nb::handle cls, const char *text_signature);

// dataclasses.field(**kwargs).
nb::object field(nb::kwargs kwargs);

// One field of a data class: name, type, and a default (a value, a
// dataclasses.field(...), or nothing).
struct Field {
    const char *name;
    nb::object type;
    nb::object default_ = nb::object();
};

struct DataclassOptions {
    bool frozen = false;
    bool eq = true;
    bool order = false;
    bool unsafe_hash = false;
    bool slots = false;
    bool init = true;
    bool repr = true;
};

// dataclasses.make_dataclass(name, fields, bases=bases, namespace=ns, ...)
// as if defined in `module`.
nb::object make_dataclass(const char *module, const char *name, const char *doc, const std::vector<Field> &fields,
                          nb::dict ns, DataclassOptions options = {}, nb::tuple bases = nb::tuple());

// An enumeration `name` in `module`: `base(name, members, module=, qualname=)`
// where `members` is a list of (name, value) pairs and `base` is an enum
// class (Enum, or a class mixing in str).
nb::object make_enum(const char *module, const char *name, const char *doc,
                     std::initializer_list<std::pair<const char *, nb::object>> members, nb::handle base);

// Makes records of one class without running the interpreted __init__ (nor
// __post_init__): each field is set as the generated __init__ sets it, with
// object.__setattr__.  For values that need no conversion or check.
class Maker {
  public:
    Maker() = default;
    // `fields`: the names, in the order values will be given.
    void init(nb::handle cls, std::initializer_list<const char *> fields);
    nb::object operator()(std::initializer_list<PyObject *> values) const;
    nb::handle cls() const { return cls_; }

  private:
    nb::handle cls_;
    std::vector<PyObject *> names_;  // interned, kept for the life of the process
};

}  // namespace morvane::records
