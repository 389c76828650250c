/*
 * Implements the methods that the module attaches to its prefix symbol, word and substitution data
 * classes. Each one reads its field through the attribute, works on it with the Python C API and
 * returns new objects; apart from prefix_post_init, which settles the field of a word under
 * construction, none assigns to `self`. Failures surface as C++ exceptions carrying the Python
 * error. Words are handled as tuples of symbols, and substitutions as mappings from a symbol to
 * such a tuple, whose insertion order is kept.
 */
#include "bindings/constructive/prefix/records.hpp"

namespace morvane::prefix_module {

// ---------------------------------------------------------------------------
// PrefixSymbol, Prefix

nb::object symbol_str(nb::handle self) { return getattr(self.ptr(), S.names.name); }

// hash((self.<field>,)): the hash a frozen data class with this one field
// generates, computed without running interpreted code (symbols are hashed
// whenever a tree order or a substitution is built).
Py_hash_t field_hash(nb::handle self, PyObject *field) {
    nb::object value = getattr(self.ptr(), field);
    nb::object one = check(PyTuple_Pack(1, value.ptr()));
    Py_hash_t h = PyObject_Hash(one.ptr());
    // -1 is reserved by Python as the error mark and is not a valid hash, for instance when a word
    // holds an unhashable symbol.
    if (h == -1) throw nb::python_error();
    return h;
}

void prefix_post_init(nb::handle self) {
    nb::object symbols = getattr(self.ptr(), S.names.symbols);
    // A tuple is kept as it is; any other iterable is read once into one, so a list [a, b] is
    // stored as (a, b) and later changes to the list do not reach the word.
    if (PyTuple_Check(symbols.ptr())) return;
    nb::object t = check(PySequence_Tuple(symbols.ptr()));
    // The class is frozen, so its own __setattr__ would raise. The generic setter goes past it, as
    // object.__setattr__ does.
    check(PyObject_GenericSetAttr(self.ptr(), S.names.symbols, t.ptr()) == 0);
}

nb::object prefix_symbols(nb::handle self) { return getattr(self.ptr(), S.names.symbols); }

nb::object prefix_getitem(nb::handle self, nb::handle idx) {
    nb::object symbols = prefix_symbols(self);
    nb::object item = check(PyObject_GetItem(symbols.ptr(), idx.ptr()));
    // A slice yields a word and an index a bare symbol: for c0.c1.V2, [1:] is the Prefix c1.V2
    // while [1] is the symbol c1.
    if (PySlice_Check(idx.ptr())) return new_prefix(item.ptr());
    return item;
}

nb::object prefix_append(nb::handle self, nb::handle symbol) {
    nb::object symbols = prefix_symbols(self);
    nb::object one = check(PyTuple_Pack(1, symbol.ptr()));
    return new_prefix(check(PySequence_Concat(symbols.ptr(), one.ptr())).ptr());
}

nb::object symbols_of_kind(nb::handle self, PyObject *cls) {
    nb::object out = check(PySet_New(nullptr));
    nb::object items = as_list(prefix_symbols(self).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *s = PyList_GET_ITEM(items.ptr(), i);
        // The test also accepts subclasses of `cls`, and a symbol that occurs twice is kept once.
        if (isinstance(s, cls)) check(PySet_Add(out.ptr(), s) == 0);
    }
    return out;
}

namespace {

// The names of `symbols` joined by "." (TypeError for a name that is no string).
nb::object joined_names(PyObject *symbols) {
    nb::object items = as_list(symbols);
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    // The slots start out null. PyList_SET_ITEM takes over a reference, hence the release(); if a
    // name cannot be read, the half-filled list is simply freed.
    nb::object names = check(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyList_SET_ITEM(names.ptr(), i, getattr(PyList_GET_ITEM(items.ptr(), i), S.names.name).release().ptr());
    return check(PyUnicode_Join(S.dot, names.ptr()));
}

}  // namespace

nb::object prefix_to_string(nb::handle self) {
    nb::object symbols = prefix_symbols(self);
    Py_ssize_t n = PyObject_Length(symbols.ptr());
    if (n < 0) throw nb::python_error();
    // Joining no names would give an empty string, so the empty word gets its own text.
    if (n == 0) return nb::borrow(S.eps);
    return joined_names(symbols.ptr());
}

// ---------------------------------------------------------------------------
// PrefixSubstitution

nb::object mapping_of(nb::handle self) { return getattr(self.ptr(), S.names.mapping); }

nb::object subst_copy(nb::handle self) {
    nb::object m = mapping_of(self);
    return new_subst(check(PyObject_CallMethodNoArgs(m.ptr(), S.names.copy)).ptr());
}

// Example: binding V2 to (c1, V3) in {V1: (c0, V2)} gives {V1: (c0, c1, V3), V2: (c1, V3)}.
nb::object subst_bind(nb::handle self, nb::handle var, nb::handle term) {
    check(morvane::check_tuple(term.ptr(), "term"));
    nb::object items = items_of(mapping_of(self).ptr());
    nb::object out = check(PyDict_New());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        auto [key, word] = pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object value = as_list(word.ptr());
        nb::object built = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(value.ptr()); ++j) {
            tick();
            PyObject *s = PyList_GET_ITEM(value.ptr(), j);
            int eq = PyObject_RichCompareBool(s, var.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq) {
                // The inserted symbols are not scanned again, so a term that holds `var` itself is
                // put in once and does not loop.
                for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(term.ptr()); ++k)
                    check(PyList_Append(built.ptr(), PyTuple_GET_ITEM(term.ptr(), k)) == 0);
            } else {
                check(PyList_Append(built.ptr(), s) == 0);
            }
        }
        nb::object t = check(PyList_AsTuple(built.ptr()));
        check(PyDict_SetItem(out.ptr(), key.ptr(), t.ptr()) == 0);
    }
    // Must follow the loop, which copies an old value of `var` too and would overwrite the new
    // one. A dict keeps the place of an existing key.
    check(PyDict_SetItem(out.ptr(), var.ptr(), term.ptr()) == 0);
    return new_subst(out.ptr());
}

nb::object subst_get(nb::handle self, nb::handle var) {
    nb::object m = mapping_of(self);
    nb::object v = check(PyObject_CallMethodOneArg(m.ptr(), S.names.get, var.ptr()));
    check(morvane::expect_exact(v.ptr(), &PyTuple_Type, "tuple"));
    return v;
}

nb::object subst_apply(nb::handle self, nb::handle prefix) {
    nb::object m = mapping_of(self);
    nb::object items = as_list(getattr(prefix.ptr(), S.names.symbols).ptr());
    nb::object out = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *s = PyList_GET_ITEM(items.ptr(), i);
        // Constants are passed through without a lookup, even if the mapping has them as keys.
        if (isinstance(s, S.variable_cls)) {
            int has = PySequence_Contains(m.ptr(), s);
            if (has < 0) throw nb::python_error();
            if (has) {
                nb::object value = check(PyObject_GetItem(m.ptr(), s));
                nb::object vs = as_list(value.ptr());
                // Values are not looked up in turn: with {V1: (V2,), V2: (c0,)}, the word V1
                // becomes V2, not c0. An empty value drops the variable.
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(vs.ptr()); ++j)
                    check(PyList_Append(out.ptr(), PyList_GET_ITEM(vs.ptr(), j)) == 0);
                continue;
            }
        }
        check(PyList_Append(out.ptr(), s) == 0);
    }
    return new_prefix(check(PyList_AsTuple(out.ptr())).ptr());
}

nb::object subst_to_dict(nb::handle self) {
    nb::object items = items_of(mapping_of(self).ptr());
    nb::object out = check(PyDict_New());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        auto [var, word] = pair(PyList_GET_ITEM(items.ptr(), i));
        nb::object key = getattr(var.ptr(), S.names.name);
        // Keys are names, so of two symbols with the same name the later one wins. An empty value
        // gives "" here, not "eps".
        check(PyDict_SetItem(out.ptr(), key.ptr(), joined_names(word.ptr()).ptr()) == 0);
    }
    return out;
}
}  // namespace morvane::prefix_module
