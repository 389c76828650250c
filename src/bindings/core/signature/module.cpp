// morvane.core.signature: the symbols of a first-order problem.
//
// `Signature` is a plain class made with `type`; a signature keeps three
// dictionaries in its instance dictionary: predicates and functions by
// (name, arity), constants by name.  Names are any hashable values (a
// predicate variable object names a predicate as well as a string does), a
// name may stand for symbols of several arities, and registering a symbol
// again replaces what was registered for it.
//
// `name in signature` asks whether a predicate or function of any arity has
// that name: the two tables keyed by (name, arity) are `_SymbolTable`s, dicts
// that keep the set of their keys' names beside them (in the slot `_names`),
// so the question is a set lookup.  A key stored through `__setitem__` (or a
// registration) adds its name; any other change of the table (deleting,
// `update`, `clear`, ...) drops the set, which the next question makes anew
// from the keys.  A table that is no `_SymbolTable`, or that holds a key of
// another shape, is searched key by key as before.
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

#define SIGNATURE_NAMES(X)                                                                            \
    X(predicates, "_predicates") X(functions, "_functions") X(constants, "_constants") X(index, "_names")
MORVANE_NAMES(Names, SIGNATURE_NAMES)

struct State {
    Names names;
    PyObject *table = nullptr;  // the class _SymbolTable
} S;

// ---------------------------------------------------------------------------
// The tables of predicates and functions

bool is_table(PyObject *t) { return Py_TYPE(t) == reinterpret_cast<PyTypeObject *>(S.table); }

// The set of the names of the table's keys, borrowed, or NULL when it has
// none to date (never made, or dropped by a change).
PyObject *index_of(PyObject *t) {
    PyObject *index = PyObject_GetAttr(t, S.names.index);
    if (!index) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(index);  // the slot keeps it
    return PySet_CheckExact(index) ? index : nullptr;
}

void drop_index(PyObject *t) {
    if (PyObject_SetAttr(t, S.names.index, Py_None) < 0) throw nb::python_error();
}

// Whether `key` has the shape of a key of the tables: a (name, arity) pair.
bool is_symbol_key(PyObject *key) { return PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2; }

// table[key] = value, the set of names kept in step (the key is in the
// table now, so its name belongs in the set, whether or not it was there).
// With no set, whatever stands in the slot is dropped: a set being made
// from the keys meanwhile would miss this one.
void put(PyObject *t, PyObject *key, PyObject *value) {
    if (PyDict_SetItem(t, key, value) < 0) throw nb::python_error();
    if (!is_table(t)) return;
    PyObject *index = index_of(t);
    if (!index || !is_symbol_key(key)) return drop_index(t);
    nb::object keep = nb::borrow(index);
    if (PySet_Add(index, PyTuple_GET_ITEM(key, 0)) < 0) {
        nb::python_error e;
        drop_index(t);
        throw e;
    }
}

// The set of names of table `t`, made anew from its keys when it has none;
// NULL when a key is of another shape.  Borrowed.
PyObject *names_of(PyObject *t) {
    if (PyObject *index = index_of(t)) return index;
    nb::object keys = check(PyDict_Keys(t));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.ptr()); ++i)
        if (!is_symbol_key(PyList_GET_ITEM(keys.ptr(), i))) return nullptr;
    // Hashing the names runs code that may change the table: the set is
    // kept only when no change dropped the mark (no set) meanwhile.
    nb::object mark = check(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
    if (PyObject_SetAttr(t, S.names.index, mark.ptr()) < 0) throw nb::python_error();
    nb::object index = check(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.ptr()); ++i)
        if (PySet_Add(index.ptr(), PyTuple_GET_ITEM(PyList_GET_ITEM(keys.ptr(), i), 0)) < 0) {
            nb::python_error e;
            drop_index(t);
            throw e;
        }
    nb::object now = check(PyObject_GetAttr(t, S.names.index));
    if (now.ptr() != mark.ptr()) return nullptr;
    if (PyObject_SetAttr(t, S.names.index, index.ptr()) < 0) throw nb::python_error();
    return index.ptr();  // the slot keeps it
}

// The methods of _SymbolTable.  Every change other than storing a key goes
// through dict's own method, with the set of names dropped before (the
// change may run code that asks) and after.
nb::object forward(const char *method) {
    nb::object fn = check(PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyDict_Type), method));
    return nb::cpp_function(
        [fn](nb::handle self, nb::args args, nb::kwargs kwargs) {
            nb::object all = check(PySequence_Concat(nb::make_tuple(self).ptr(), args.ptr()));
            drop_index(self.ptr());
            PyObject *result = PyObject_Call(fn.ptr(), all.ptr(), kwargs.ptr());
            if (!result) {
                nb::python_error e;
                drop_index(self.ptr());
                throw e;
            }
            drop_index(self.ptr());
            return nb::steal(result);
        },
        nb::name(method));
}

nb::object make_table_class() {
    const char *owner = "_SymbolTable";
    nb::dict ns;
    ns["__slots__"] = nb::make_tuple("_names");
    ns["__setitem__"] = records::native_method(
        owner, "__setitem__",
        [](nb::handle self, nb::handle key, nb::handle value) { put(self.ptr(), key.ptr(), value.ptr()); },
        "self"_a, "key"_a.none(), "value"_a.none());
    for (const char *name : {"__init__", "__delitem__", "__ior__", "clear", "pop", "popitem", "setdefault", "update"})
        ns[name] = records::method(owner, name, forward(name), nullptr, "($self, /, *args, **kwargs)");
    // A table pickles and copies as a dict of its items; its set of names is
    // made anew when asked for.
    ns["__reduce__"] = records::native_method(
        owner, "__reduce__",
        [](nb::handle self) {
            return nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))),
                                  nb::make_tuple(check(PyDict_Copy(self.ptr()))));
        },
        "self"_a);
    return records::make_class(kModuleName, owner,
                               "A dict from (name, arity) to sorts that keeps the set of its keys' names.",
                               nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(&PyDict_Type))), ns);
}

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

void init(nb::handle self) {
    for (PyObject *name : {S.names.predicates, S.names.functions}) {
        nb::object t = check(PyObject_CallNoArgs(S.table));
        if (PyObject_SetAttr(self.ptr(), name, t.ptr()) < 0) throw nb::python_error();
    }
    if (PyObject_SetAttr(self.ptr(), S.names.constants, nb::dict().ptr()) < 0) throw nb::python_error();
}

void register_predicate(nb::handle self, nb::handle name, nb::handle arity, nb::handle arg_sorts) {
    auto [key, sorts] = symbol_key(name, arity, arg_sorts);
    put(table(self, S.names.predicates).ptr(), key.ptr(), sorts.ptr());
}

void register_function(nb::handle self, nb::handle name, nb::handle arity, nb::handle arg_sorts,
                       nb::handle return_sort) {
    auto [key, sorts] = symbol_key(name, arity, arg_sorts);
    put(table(self, S.names.functions).ptr(), key.ptr(), nb::make_tuple(sorts, return_sort).ptr());
}

void register_constant(nb::handle self, nb::handle name, nb::handle sort) {
    if (PyDict_SetItem(table(self, S.names.constants).ptr(), name.ptr(), sort.ptr()) < 0) throw nb::python_error();
}

// Whether `name` is a constant, or the name of a predicate or a function
// of any arity.  The keys of the predicate and function tables are (name,
// arity) pairs, their names kept as a set; the tables are plain attributes,
// so a table put there by other code, or a key of another shape, is
// searched key by key, each key checked before its name is read.
bool contains(nb::handle self, nb::handle name) {
    if (PyObject_Hash(name.ptr()) == -1) throw nb::python_error();
    int found = PyDict_Contains(table(self, S.names.constants).ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (found) return true;
    for (PyObject *t : {S.names.predicates, S.names.functions}) {
        nb::dict d = table(self, t);
        if (is_table(d.ptr()))
            if (PyObject *index = names_of(d.ptr())) {
                nb::object keep = nb::borrow(index);
                found = PySet_Contains(index, name.ptr());
                if (found < 0) throw nb::python_error();
                if (found) return true;
                continue;
            }
        // A snapshot: comparing names runs code that may change the table.
        nb::object keys = check(PyDict_Keys(d.ptr()));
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
    S.table = make_table_class().release().ptr();
    m.attr("_SymbolTable") = nb::handle(S.table);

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
