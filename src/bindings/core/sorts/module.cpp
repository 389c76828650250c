// morvane.core.sorts: the sort values that terms carry.
//
// A sort is an immutable value: a primitive sort named by a string
// (`Ind`, `Nat`, `Bool`), a parameterized sort (a name over a tuple of
// sorts) or a function sort (argument sorts to a result sort).  Sorts are
// hashable, compare structurally and print as their `name`.  The sorts
// themselves live in the engine (core/sorts/sort.hpp); each Python object
// holds one and keeps alive the Python objects of the sorts it was built
// from.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sorts/sort.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"
#include "kit/release.hpp"
#include "kit/nothrow.hpp"
#include "kit/poll.hpp"
#include "core/sorts/options.hpp"

namespace nb = nanobind;
namespace records = morvane::records;
using morvane::sorts::Sort;

namespace {

// A strong reference dropped through release_flat, so that freeing the head
// of a long chain of sorts does not recurse once per link.
class Keep {
  public:
    Keep() = default;
    explicit Keep(nb::handle h) : p_(h.inc_ref().ptr()) {}
    Keep(const Keep &) = delete;
    Keep &operator=(const Keep &) = delete;
    ~Keep() { morvane::release_flat(p_); }
    nb::object get() const { return nb::borrow(p_); }

  private:
    PyObject *p_ = nullptr;
};

struct PySort {
    explicit PySort(Sort s) : sort(std::move(s)) {}
    Sort sort;
};

struct PyPrimitive : PySort {
    using PySort::PySort;
};

struct PyParameterized : PySort {
    PyParameterized(Sort s, nb::handle params) : PySort(std::move(s)), keep(params) {}
    Keep keep;  // the params tuple
};

struct PyFunction : PySort {
    PyFunction(Sort s, nb::handle domain, nb::handle codomain)
        : PySort(std::move(s)), keep_domain(domain), keep_codomain(codomain) {}
    Keep keep_domain, keep_codomain;
};

// The engine sort of `o`, or NULL when `o` is not a sort.
const Sort *as_sort(nb::handle o) {
    PySort *p = nullptr;
    if (!nb::try_cast<PySort *>(o, p) || p == nullptr) return nullptr;
    return &p->sort;
}

// The engine sort of `o`; TypeError naming `what` when it is not a sort.
const Sort *expect_sort(nb::handle o, const char *what) {
    const Sort *s = as_sort(o);
    if (!s) {
        PyErr_Format(PyExc_TypeError, "%s must be a Sort, got %.200s", what, morvane::type_name(o.ptr()));
        throw nb::python_error();
    }
    return s;
}

std::vector<const Sort *> sort_list(const nb::tuple &t, const char *what) {
    std::vector<const Sort *> out;
    out.reserve(t.size());
    for (nb::handle h : t) out.push_back(expect_sort(h, what));
    return out;
}

std::string text(const PySort &s) {
    // Sorts that share parameters can stand for trees far larger than
    // memory; say so before trying to write one out.
    // (The length saturates: the largest one stands for any longer text.)
    std::size_t length = s.sort.text_length();
    double chars = length == SIZE_MAX ? HUGE_VAL : double(length);
    if (!morvane::text_fits(chars, "the text of this sort")) throw nb::python_error();
    std::string out;
    morvane::sorts::write_text(s.sort, out);
    return out;
}

// Whether `a` and `b` are equal.  A long comparison (sorts nested deep,
// or wide) lets other threads run and answers Ctrl-C as it goes.
bool equal_polled(const Sort &a, const Sort &b) {
    morvane::Budget budget(morvane::signal_poll(), morvane::sorts::options::kPollPairs);
    bool same = morvane::sorts::equal(a, b, &budget);
    if (budget.stopped()) {
        morvane::raise_for(budget.outcome());
        throw nb::python_error();
    }
    return same;
}

// Equality of `self` with `other`; NotImplemented when `other` is no sort.
nb::object compare(const PySort &self, nb::handle other, bool negate) {
    const Sort *o = as_sort(other);
    if (!o) return nb::borrow(Py_NotImplemented);
    return nb::bool_(equal_polled(self.sort, *o) != negate);
}

Py_hash_t py_hash(const PySort &s) {
    auto h = Py_hash_t(s.sort.hash());
    return h == -1 ? -2 : h;
}

// inspect reads neither the classes nor the methods nanobind makes.  A
// method as read from its class becomes a kit method over the same function,
// with its signature and docstring; calls of the class itself go straight
// to the constructor and never pass through `__init__`'s kit method.  (The
// comparisons, the hash and the text form stay nanobind's: they are the
// interpreter's slots, and a kit method would only add a call to each.)
void readable(nb::handle cls, const char *owner, const char *name, const char *signature, const char *doc) {
    nb::setattr(cls, name, records::method(owner, name, nb::getattr(cls, name), doc, signature));
}

void readable_constructor(nb::handle cls, const char *owner, const char *signature, const char *init_signature,
                          const char *init_doc) {
    records::class_signature(cls, signature);
    readable(cls, owner, "__init__", init_signature, init_doc);
    readable(cls, owner, "__reduce__", "($self)", "The class and the constructor's arguments, for pickling.");
}

}  // namespace

NB_MODULE(sorts, m) {
    morvane::translate_memory_errors();
    m.doc() = "Sorts of many-sorted first-order logic.";
    // The shared sort objects are held by other modules for the life of the
    // process; they are still alive when the interpreter shuts down.
    nb::set_leak_warnings(false);

    nb::class_<PySort>(m, "Sort",
                       "A sort (type) of terms; abstract: the sorts are PrimitiveSort, ParameterizedSort and "
                       "FunctionSort.\n\nSorts are immutable values: equal when built alike, hashable, and printed "
                       "as their `name`.")
        .def_prop_ro("name", &text,
                     "The text of the sort: its name for a primitive sort, \"List[Ind]\" for a parameterized one, "
                     "\"(Ind, Nat) -> Bool\" for a function sort.  Raises MemoryError when a sort built from "
                     "shared parts stands for more text than memory holds.")
        .def("__eq__", [](const PySort &a, nb::handle b) { return compare(a, b, false); })
        .def("__ne__", [](const PySort &a, nb::handle b) { return compare(a, b, true); })
        .def("__hash__", &py_hash)
        .def("__repr__", &text)
        .def("__str__", &text)
        // Sorts are immutable values: copies are the objects themselves.
        .def("__copy__", [](nb::handle self) { return nb::borrow(self); })
        .def("__deepcopy__", [](nb::handle self, nb::handle) { return nb::borrow(self); }, nb::arg("memo"));
    // No constructor: the class is abstract.
    records::class_signature(m.attr("Sort"), "()");
    readable(m.attr("Sort"), "Sort", "__copy__", "($self)", "The sort itself: sorts are immutable.");
    readable(m.attr("Sort"), "Sort", "__deepcopy__", "($self, memo)", "The sort itself: sorts are immutable.");

    nb::class_<PyPrimitive, PySort>(m, "PrimitiveSort",
                                    "A sort named by a string, such as Ind, Nat or Bool.\n\n"
                                    "PrimitiveSort(name): `name` is a non-empty str (ValueError when empty, "
                                    "TypeError when not a str).")
        .def("__init__", [](PyPrimitive *self, std::string name) {
            if (name.empty()) throw nb::value_error("Sort name cannot be empty.");
            new (self) PyPrimitive(Sort::primitive(std::move(name)));
        }, nb::arg("name"))
        .def("__reduce__", [](const PyPrimitive &self) {
            return nb::make_tuple(nb::type<PyPrimitive>(), nb::make_tuple(self.sort.label()));
        });
    readable_constructor(m.attr("PrimitiveSort"), "PrimitiveSort", "(name)", "($self, name)",
                         "Makes the primitive sort `name` (a non-empty str).");

    nb::class_<PyParameterized, PySort>(
        m, "ParameterizedSort",
        "A sort constructor applied to parameter sorts, such as List[Ind].\n\n"
        "ParameterizedSort(name, params): `name` is a non-empty str (ValueError when empty), `params` a tuple "
        "of sorts (TypeError for anything else).")
        .def("__init__", [](PyParameterized *self, std::string name, nb::tuple params) {
            if (name.empty()) throw nb::value_error("Sort name cannot be empty.");
            new (self) PyParameterized(Sort::parameterized(std::move(name), sort_list(params, "each parameter")), params);
        }, nb::arg("name"), nb::arg("params"))
        .def_prop_ro("params", [](const PyParameterized &s) { return s.keep.get(); },
                     "The parameter sorts, as the tuple given to the constructor.")
        .def("__reduce__", [](const PyParameterized &s) {
            return nb::make_tuple(nb::type<PyParameterized>(), nb::make_tuple(s.sort.label(), s.keep.get()));
        });
    readable_constructor(m.attr("ParameterizedSort"), "ParameterizedSort", "(name, params)",
                         "($self, name, params)",
                         "Makes the sort `name` over the tuple of sorts `params`.");

    nb::class_<PyFunction, PySort>(
        m, "FunctionSort",
        "The sort of functions from argument sorts to a result sort, printed \"(Ind, Nat) -> Bool\".\n\n"
        "FunctionSort(domain, codomain): `domain` is a tuple of sorts and `codomain` a sort (TypeError for "
        "anything else).")
        .def("__init__", [](PyFunction *self, nb::tuple domain, nb::handle codomain) {
            auto dom = sort_list(domain, "each domain sort");
            const Sort *cod = expect_sort(codomain, "codomain");
            new (self) PyFunction(Sort::function(std::move(dom), cod), domain, codomain);
        }, nb::arg("domain"), nb::arg("codomain").none())
        .def_prop_ro("domain", [](const PyFunction &s) { return s.keep_domain.get(); },
                     "The argument sorts, as the tuple given to the constructor.")
        .def_prop_ro("codomain", [](const PyFunction &s) { return s.keep_codomain.get(); }, "The result sort.")
        .def("__reduce__", [](const PyFunction &s) {
            return nb::make_tuple(nb::type<PyFunction>(), nb::make_tuple(s.keep_domain.get(), s.keep_codomain.get()));
        });
    readable_constructor(m.attr("FunctionSort"), "FunctionSort", "(domain, codomain)", "($self, domain, codomain)",
                         "Makes the sort of functions from the tuple of sorts `domain` to the sort `codomain`.");

    nb::object primitive = m.attr("PrimitiveSort");
    m.attr("Ind") = primitive("Ind");
    m.attr("Nat") = primitive("Nat");
    m.attr("Bool") = primitive("Bool");

    // Both return plain objects: an attribute error (or whatever the term's
    // `sort` raises) is raised to the caller as it is.
    records::def(m, "sort_of_term",
                 "The sort a term carries: its `sort` attribute.  Raises AttributeError for an object without "
                 "one.",
                 [](nb::handle term) -> nb::object { return nb::getattr(term, "sort"); }, nb::arg("term").none());
    records::def(m, "is_compatible",
                 "Whether a term of sort `actual` may stand where sort `expected` is required: whether the two "
                 "sorts are equal.",
                 [](nb::handle expected, nb::handle actual) { return expected.equal(actual); },
                 nb::arg("expected").none(), nb::arg("actual").none());
}
