// morvane.core.sorts: the sort values that terms carry.
//
// A sort is an immutable value: a primitive sort named by a string
// (`Ind`, `Nat`, `Bool`), a parameterized sort (a name over a tuple of
// sorts) or a function sort (argument sorts to a result sort).  Sorts are
// hashable, compare structurally and print as their `name`.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

namespace nb = nanobind;

namespace {

// Hashes through a temporary Python str, so a name hashes here exactly as hash(name) does in
// Python. Passing the size keeps characters after an embedded NUL in the hash.
Py_hash_t str_hash(const std::string &s) {
    nb::str o(s.c_str(), s.size());
    return PyObject_Hash(o.ptr());
}

// Folds one hash into a running one. The arithmetic is unsigned so that overflow wraps, and the
// result depends on order: combine(1, 2) is 1000003 ^ 2 = 1000001, while combine(2, 1) is 2000006
// ^ 1 = 2000007.
Py_hash_t combine(Py_hash_t acc, Py_hash_t h) {
    return Py_hash_t((Py_uhash_t(acc) * 1000003u) ^ Py_uhash_t(h));
}

}  // namespace

// Sorts hold their parameter sorts as Python references, so parameterized and
// function sorts share the parameter objects they were built from.
namespace {

// Base of the three kinds of sort. The Python methods are bound once on this type and reach each
// kind through these virtual calls, so sorts that are equal must also hash alike.
struct PySort {
    virtual ~PySort() = default;
    virtual std::string name() const = 0;
    virtual bool equals(const PySort &other) const = 0;
    virtual Py_hash_t hash() const = 0;
};

struct PyPrimitive : PySort {
    std::string n;
    explicit PyPrimitive(std::string name) : n(std::move(name)) {}
    std::string name() const override { return n; }
    // The cast gives null for another kind of sort, so a primitive sort named "List[Ind]" differs
    // from List applied to Ind although both print the same.
    bool equals(const PySort &o) const override {
        auto *p = dynamic_cast<const PyPrimitive *>(&o);
        return p && p->n == n;
    }
    Py_hash_t hash() const override { return str_hash(n); }
};

struct PyParameterized : PySort {
    std::string n;
    // Borrowed pointers to the C++ values inside the Python objects of the tuple in `keep`, in the
    // same order. They are valid only while that tuple is held.
    std::vector<PySort *> params;
    nb::tuple keep;  // keeps the parameter objects alive
    // Writes the parameters recursively: List over Ind and Nat gives "List[Ind, Nat]", and an
    // empty tuple gives "List[]".
    std::string name() const override {
        std::string s = n + "[";
        for (size_t i = 0; i < params.size(); ++i) {
            if (i) s += ", ";
            s += params[i]->name();
        }
        return s + "]";
    }
    bool equals(const PySort &o) const override {
        auto *p = dynamic_cast<const PyParameterized *>(&o);
        // The sizes must match before the loop, which indexes both vectors with one counter.
        if (!p || p->n != n || p->params.size() != params.size()) return false;
        for (size_t i = 0; i < params.size(); ++i)
            if (!params[i]->equals(*p->params[i])) return false;
        return true;
    }
    Py_hash_t hash() const override {
        Py_hash_t h = str_hash(n);
        for (auto *p : params) h = combine(h, p->hash());
        // Python reserves -1 as the error result of a hash, so a computed -1 becomes -2.
        return h == -1 ? -2 : h;
    }
};

struct PyFunction : PySort {
    std::vector<PySort *> domain;
    // Null until the Python constructor fills it in; name, equals and hash all dereference it
    // unchecked.
    PySort *codomain = nullptr;
    // The pair (domain tuple, codomain). It keeps alive what the raw pointers refer to and also
    // serves the Python properties and pickling.
    nb::tuple keep;
    // An empty domain prints as "() -> Bool". A function sort as result gets no parentheses of its
    // own: "(Ind) -> (Nat) -> Bool".
    std::string name() const override {
        std::string s = "(";
        for (size_t i = 0; i < domain.size(); ++i) {
            if (i) s += ", ";
            s += domain[i]->name();
        }
        return s + ") -> " + codomain->name();
    }
    bool equals(const PySort &o) const override {
        auto *p = dynamic_cast<const PyFunction *>(&o);
        if (!p || p->domain.size() != domain.size() || !codomain->equals(*p->codomain)) return false;
        for (size_t i = 0; i < domain.size(); ++i)
            if (!domain[i]->equals(*p->domain[i])) return false;
        return true;
    }
    Py_hash_t hash() const override {
        // The constant keeps a function sort with an empty domain from simply taking over its
        // codomain's hash.
        Py_hash_t h = codomain->hash() ^ 0x5bd1e995;
        for (auto *p : domain) h = combine(h, p->hash());
        return h == -1 ? -2 : h;
    }
};

// Collects pointers in tuple order without taking references, so the caller must store the tuple
// next to the result.
std::vector<PySort *> sort_list(const nb::tuple &t) {
    std::vector<PySort *> out;
    for (nb::handle h : t) out.push_back(nb::cast<PySort *>(h));
    return out;
}

}  // namespace

NB_MODULE(sorts, m) {
    m.doc() = "Sorts of many-sorted first-order logic.";
    // The shared sort objects are held by other modules for the life of the
    // process; they are still alive when the interpreter shuts down.
    nb::set_leak_warnings(false);

    // Registered before the three kinds because each names it as its base. It has no `__init__`,
    // so Python code cannot build a bare Sort.
    nb::class_<PySort>(m, "Sort", "A sort (type) of terms; abstract.")
        .def_prop_ro("name", &PySort::name)
        .def("__eq__", [](const PySort &a, nb::handle b) -> nb::object {
            PySort *o = nullptr;
            // NotImplemented lets Python try the other operand and then fall back to identity, so
            // comparing a sort with a str gives False, not an error. None can convert to a null
            // pointer, hence the second test.
            if (!nb::try_cast<PySort *>(b, o) || o == nullptr) return nb::borrow(Py_NotImplemented);
            return nb::bool_(a.equals(*o));
        })
        .def("__ne__", [](const PySort &a, nb::handle b) -> nb::object {
            PySort *o = nullptr;
            if (!nb::try_cast<PySort *>(b, o) || o == nullptr) return nb::borrow(Py_NotImplemented);
            return nb::bool_(!a.equals(*o));
        })
        .def("__hash__", &PySort::hash)
        .def("__repr__", &PySort::name)
        .def("__str__", &PySort::name)
        // Sorts are immutable values: copies are the objects themselves.
        .def("__copy__", [](nb::handle self) { return nb::borrow(self); })
        .def("__deepcopy__", [](nb::handle self, nb::handle) { return nb::borrow(self); }, nb::arg("memo"));

    nb::class_<PyPrimitive, PySort>(m, "PrimitiveSort", "A sort named by a string.")
        .def("__init__", [](PyPrimitive *self, std::string name) {
            // Checked before the placement new, so a rejected name leaves the storage nanobind
            // allocated without a constructed object.
            if (name.empty()) throw nb::value_error("Sort name cannot be empty.");
            new (self) PyPrimitive(std::move(name));
        }, nb::arg("name"))
        .def("__reduce__", [](nb::handle self) {
            return nb::make_tuple(nb::type<PyPrimitive>(), nb::make_tuple(nb::cast<PyPrimitive &>(self).n));
        });

    nb::class_<PyParameterized, PySort>(m, "ParameterizedSort",
                                        "A sort constructor applied to parameter sorts, such as List[Ind].")
        .def("__init__", [](PyParameterized *self, std::string name, nb::tuple params) {
            if (name.empty()) throw nb::value_error("Sort name cannot be empty.");
            // Converted before the object is constructed, so a cast that throws leaves no
            // half-filled sort behind.
            auto list = sort_list(params);
            new (self) PyParameterized();
            self->n = std::move(name);
            self->params = std::move(list);
            self->keep = params;
        }, nb::arg("name"), nb::arg("params"))
        .def_prop_ro("params", [](const PyParameterized &s) { return s.keep; })
        .def("__reduce__", [](nb::handle self) {
            auto &s = nb::cast<PyParameterized &>(self);
            return nb::make_tuple(nb::type<PyParameterized>(), nb::make_tuple(s.n, s.keep));
        });

    nb::class_<PyFunction, PySort>(m, "FunctionSort", "The sort of functions from argument sorts to a result sort.")
        .def("__init__", [](PyFunction *self, nb::tuple domain, nb::handle codomain) {
            auto list = sort_list(domain);
            PySort *cod = nb::cast<PySort *>(codomain);
            new (self) PyFunction();
            self->domain = std::move(list);
            self->codomain = cod;
            self->keep = nb::make_tuple(domain, codomain);
        }, nb::arg("domain"), nb::arg("codomain"))
        .def_prop_ro("domain", [](const PyFunction &s) { return s.keep[0]; })
        .def_prop_ro("codomain", [](const PyFunction &s) { return s.keep[1]; })
        .def("__reduce__", [](nb::handle self) {
            // `keep` already has the shape of the constructor's arguments, so it is passed on as
            // it is.
            return nb::make_tuple(nb::type<PyFunction>(), nb::cast<PyFunction &>(self).keep);
        });

    // The shared sorts are made by calling the Python class, so it must be registered by now. A
    // later PrimitiveSort("Ind") is equal to `Ind` but is a separate object.
    nb::object primitive = m.attr("PrimitiveSort");
    m.attr("Ind") = primitive("Ind");
    m.attr("Nat") = primitive("Nat");
    m.attr("Bool") = primitive("Bool");

    m.def("sort_of_term", [](nb::handle term) { return term.attr("sort"); }, nb::arg("term"),
          "The sort a term carries.");
    // Compatibility is plain Python equality: there is no subsorting, and swapping two sorts does
    // not change the answer.
    m.def("is_compatible", [](nb::handle expected, nb::handle actual) {
        return expected.equal(actual);
    }, nb::arg("expected"), nb::arg("actual"),
          "Whether a term of sort `actual` may stand where `expected` is required.");
}
