// morvane.core.signature: the symbols of a first-order problem.
//
// `Signature` is a plain class made with `type`; a signature keeps three
// dictionaries in its instance dictionary: predicates and functions by
// (name, arity), constants by name.  Names are any hashable values (a
// predicate variable object names a predicate as well as a string does), a
// name may stand for symbols of several arities, and registering a symbol
// again replaces what was registered for it.
#include <nanobind/nanobind.h>

#include "kit/binding.hpp"
#include "kit/names.hpp"
#include "kit/pyutil.hpp"
#include "kit/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
using morvane::check;

using morvane::records::documented_method;
using morvane::records::native_method;

namespace {

constexpr const char *kModuleName = "morvane.core.signature";

#define SIGNATURE_NAMES(X) X(predicates, "_predicates") X(functions, "_functions") X(constants, "_constants")
MORVANE_NAMES(Names, SIGNATURE_NAMES)

struct State {
    Names names;
} S;

nb::dict table(nb::handle self, PyObject *name) {
    nb::object d = check(PyObject_GetAttr(self.ptr(), name));
    if (!PyDict_Check(d.ptr())) {
        morvane::raise_arg_type(PyUnicode_AsUTF8(name), "dict", d.ptr());
        throw nb::python_error();
    }
    return nb::borrow<nb::dict>(d);
}

// The arity as an int (anything with __index__), non-negative.
nb::object arity_of(nb::handle name, nb::handle arity) {
    if (!PyIndex_Check(arity.ptr()) || PyFloat_Check(arity.ptr())) {
        morvane::raise_arg_type("arity", "int", arity.ptr());
        throw nb::python_error();
    }
    nb::object n = check(PyNumber_Index(arity.ptr()));
    int negative = PyObject_RichCompareBool(n.ptr(), nb::int_(0).ptr(), Py_LT);
    if (negative < 0) throw nb::python_error();
    if (negative) {
        PyErr_Format(PyExc_ValueError, "%S: arity must be non-negative, got %S", name.ptr(), n.ptr());
        throw nb::python_error();
    }
    return n;
}

// (name, arity) and the argument sorts as a tuple of `arity` entries.
std::pair<nb::object, nb::object> symbol_key(nb::handle name, nb::handle arity, nb::handle arg_sorts) {
    nb::object n = arity_of(name, arity);
    nb::object sorts = check(PySequence_Tuple(arg_sorts.ptr()));
    nb::object count = check(PyLong_FromSsize_t(PyTuple_GET_SIZE(sorts.ptr())));
    int same = PyObject_RichCompareBool(count.ptr(), n.ptr(), Py_EQ);
    if (same < 0) throw nb::python_error();
    if (!same) {
        PyErr_Format(PyExc_ValueError, "%S: arity %S but %zd argument sorts", name.ptr(), n.ptr(),
                     PyTuple_GET_SIZE(sorts.ptr()));
        throw nb::python_error();
    }
    return {nb::make_tuple(name, n), sorts};
}

void set_item(nb::dict d, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

void init(nb::handle self) {
    for (PyObject *name : {S.names.predicates, S.names.functions, S.names.constants})
        if (PyObject_SetAttr(self.ptr(), name, nb::dict().ptr()) < 0) throw nb::python_error();
}

void register_predicate(nb::handle self, nb::handle name, nb::handle arity, nb::handle arg_sorts) {
    auto [key, sorts] = symbol_key(name, arity, arg_sorts);
    set_item(table(self, S.names.predicates), key, sorts);
}

void register_function(nb::handle self, nb::handle name, nb::handle arity, nb::handle arg_sorts,
                       nb::handle return_sort) {
    auto [key, sorts] = symbol_key(name, arity, arg_sorts);
    set_item(table(self, S.names.functions), key, nb::make_tuple(sorts, return_sort));
}

void register_constant(nb::handle self, nb::handle name, nb::handle sort) {
    set_item(table(self, S.names.constants), name, sort);
}

// Whether `name` is a constant, or the name of a predicate or a function
// of any arity.  The keys of the predicate and function tables are (name,
// arity) pairs; the tables are plain attributes, so a key put there by
// other code is checked before its name is read.
bool contains(nb::handle self, nb::handle name) {
    if (PyObject_Hash(name.ptr()) == -1) throw nb::python_error();
    int found = PyDict_Contains(table(self, S.names.constants).ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (found) return true;
    for (PyObject *t : {S.names.predicates, S.names.functions}) {
        // A snapshot: comparing names runs code that may change the table.
        nb::object keys = check(PyDict_Keys(table(self, t).ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.ptr()); ++i) {
            PyObject *key = PyList_GET_ITEM(keys.ptr(), i);
            if (!PyTuple_Check(key)) {
                PyErr_Format(PyExc_TypeError, "expected a (name, arity) tuple as key of %U, got %.200s", t,
                             morvane::type_name(key));
                throw nb::python_error();
            }
            if (PyTuple_GET_SIZE(key) != 2) {
                PyErr_Format(PyExc_TypeError, "expected a (name, arity) tuple as key of %U, got a tuple of %zd items",
                             t, PyTuple_GET_SIZE(key));
                throw nb::python_error();
            }
            int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(key, 0), name.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq) return true;
        }
    }
    return false;
}

nb::object repr(nb::handle self) {
    return check(PyUnicode_FromFormat("Signature(predicates=%R, functions=%R, constants=%R)",
                                      table(self, S.names.predicates).ptr(), table(self, S.names.functions).ptr(),
                                      table(self, S.names.constants).ptr()));
}

nb::object view(PyObject *name, const char *doc) {
    return records::property(
        nb::cpp_function([name](nb::handle self) { return check(PyDict_Copy(table(self, name).ptr())); }, nb::name("view"), "self"_a),
        doc);
}

}  // namespace

NB_MODULE(signature, m) {
    morvane::translate_memory_errors();
    m.doc() = "The symbols of a first-order problem: predicates, functions and constants with their sorts.";
    S.names.intern_all();

    nb::dict ns;
    ns["__init__"] = documented_method("Signature", "__init__", "An empty signature.", &init, "self"_a);
    ns["register_predicate"] = documented_method(
        "Signature", "register_predicate",
        "Declares the predicate `name` of `arity` arguments of the sorts `arg_sorts` (an iterable, kept as a "
        "tuple), replacing what was declared for (name, arity).  Raises TypeError when `arity` is not an int, "
        "ValueError when it is negative or differs from the number of argument sorts.",
        &register_predicate, "self"_a, "name"_a.none(), "arity"_a.none(), "arg_sorts"_a.none());
    ns["register_function"] = documented_method(
        "Signature", "register_function",
        "Declares the function `name` of `arity` arguments of the sorts `arg_sorts` (an iterable, kept as a "
        "tuple) with values of `return_sort`, replacing what was declared for (name, arity).  Raises TypeError "
        "when `arity` is not an int, ValueError when it is negative or differs from the number of argument sorts.",
        &register_function, "self"_a, "name"_a.none(), "arity"_a.none(), "arg_sorts"_a.none(),
        "return_sort"_a.none());
    ns["register_constant"] = documented_method(
        "Signature", "register_constant",
        "Declares the constant `name` (any hashable value) of `sort`, replacing what was declared for `name`.",
        &register_constant, "self"_a, "name"_a.none(), "sort"_a.none());
    ns["__contains__"] = documented_method(
        "Signature", "__contains__",
        "Whether `name` is a declared constant, or the name of a declared predicate or function of any arity.  "
        "Raises TypeError when `name` is not hashable.",
        &contains, "self"_a, "name"_a.none());
    ns["__repr__"] = native_method("Signature", "__repr__", &repr, "self"_a);
    ns["predicates"] = view(S.names.predicates, "A new dictionary from (name, arity) to the argument sorts.");
    ns["functions"] =
        view(S.names.functions, "A new dictionary from (name, arity) to (argument sorts, return sort).");
    ns["constants"] = view(S.names.constants, "A new dictionary from name to sort.");
    m.attr("Signature") = records::make_class(
        kModuleName, "Signature",
        "The predicates, functions and constants of a first-order problem.  A name may be any hashable value and "
        "may stand for symbols of several arities; registering a symbol again replaces its entry.",
        nb::tuple(), ns);
}
