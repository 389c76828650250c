#include "bindings/core/substitutions/functions.hpp"

#include <cstddef>
#include <vector>

#include "bindings/core/substitutions/bridged.hpp"
#include "bindings/core/substitutions/state.hpp"
#include "bindings/core/substitutions/transformer.hpp"
#include "bindings/core/substitutions/walk.hpp"
#include "core/substitutions/options.hpp"
#include "kit/gc.hpp"
#include "kit/poll.hpp"

namespace morvane::substitutions {

namespace {

// False with SortMismatchError when the binding variable -> term does not
// fit.
bool binding_fits(PyObject *variable, PyObject *term) {
    Ref term_sort(sort_of(term));
    Ref var_sort(term_sort ? PyObject_GetAttr(variable, S.names.sort) : nullptr);
    if (!var_sort) return false;
    int ok = compatible(var_sort.get(), term_sort.get());
    if (ok != 0) return ok > 0;
    Ref id(PyObject_GetAttr(variable, S.names.id));
    if (!id) return false;
    sort_mismatch(PyUnicode_FromFormat("Sort mismatch in substitution: variable v%S has sort %S, but replacement "
                                       "term has sort %S.",
                                       id.get(), var_sort.get(), term_sort.get()),
                  var_sort.get(), term_sort.get());
    return false;
}

// Whether checking the binding variable -> term ran no code but the
// package's own: both nodes of the formula model's own classes (their sorts
// read from the node) and sorts of the sort module's classes.
bool pure_binding(PyObject *variable, PyObject *term) {
    if (!S.plain_sorts || ast::exact_kind_of(S.ast, variable) != ast::VARIABLE) return false;
    int k = ast::exact_kind_of(S.ast, term);
    if (k != ast::VARIABLE && k != ast::CONSTANT && k != ast::FUNCTION_APP) return false;
    auto own_sort = [](PyObject *sort) {
        PyObject *tp = reinterpret_cast<PyObject *>(Py_TYPE(sort));
        return tp == S.sort_classes[0] || tp == S.sort_classes[1] || tp == S.sort_classes[2];
    };
    PyObject *a = ast::as_node(variable)->f[ast::SORT], *b = ast::as_node(term)->f[ast::SORT];
    return a == b || (own_sort(a) && own_sort(b));
}

// substitute_term / substitute_formula: `is_kind` is the result's test.
// `checked`: the mapping's sorts were checked already, by a check that would
// find the same again (see compose_substitutions).
PyObject *substitute(PyObject *node, PyObject *mapping, int (*is_kind)(PyObject *), bool checked = false) {
    if (!checked && (!check_dict(mapping, "mapping") || !sorts_valid(mapping))) return nullptr;
    if (PyDict_GET_SIZE(mapping) == 0) return Py_NewRef(node);
    Ref result(transform(node, mapping));
    if (!result) return nullptr;
    if (S.assertions && !assert_kind(is_kind(result.get()))) return nullptr;
    return result.release();
}

// The entries of `mapping` as they are now, keys and values in turn, read
// entry by entry: false with RuntimeError when a thread or signal handler
// that ran meanwhile changed the mapping's size, as iterating over it would.
bool snapshot(PyObject *mapping, std::vector<Ref> &out, Ticker &ticker) {
    Py_ssize_t size = PyDict_GET_SIZE(mapping), pos = 0;
    out.reserve(std::size_t(size) * 2);
    PyObject *key, *value;
    while (PyDict_Next(mapping, &pos, &key, &value)) {
        out.push_back(Ref::borrow(key));
        out.push_back(Ref::borrow(value));
        if (!ticker.tick()) return false;
        if (PyDict_GET_SIZE(mapping) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return false;
        }
    }
    return true;
}

}  // namespace

bool sorts_valid(PyObject *mapping, bool *pure) {
    Ticker ticker(options::kBindingsPollEvery);
    if (pure) *pure = S.plain_sorts;
    if (S.plain_sorts) {
        // Nothing but the sorts' own equality runs meanwhile.
        Py_ssize_t pos = 0;
        PyObject *variable, *term;
        while (PyDict_Next(mapping, &pos, &variable, &term)) {
            Ref hold_v = Ref::borrow(variable), hold_t = Ref::borrow(term);
            if (pure && *pure) *pure = pure_binding(variable, term);
            if (!binding_fits(variable, term) || !ticker.tick()) return false;
        }
        return true;
    }
    Ref items(PyDict_Items(mapping));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        if (!ticker.tick()) return false;
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        if (!binding_fits(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1))) return false;
    }
    return true;
}

PyObject *validate_mapping_sorts(PyObject *mapping) {
    if (!check_dict(mapping, "mapping") || !sorts_valid(mapping)) return nullptr;
    Py_RETURN_NONE;
}

PyObject *substitute_term(PyObject *term, PyObject *mapping) { return substitute(term, mapping, is_term); }

PyObject *substitute_formula(PyObject *formula, PyObject *mapping) {
    return substitute(formula, mapping, is_formula);
}

PyObject *substitute_shared(PyObject *node, PyObject *mapping) {
    if (!check_dict(mapping, "mapping") || !sorts_valid(mapping)) return nullptr;
    if (PyDict_GET_SIZE(mapping) == 0) return Py_NewRef(node);
    int same = class_as_defined();
    if (same < 0) return nullptr;
    if (same) {
        PyObject *done = bridged_substitute(node, mapping);
        if (done != kGiveUp) return done;
    }
    return transform(node, mapping);
}

PyObject *apply_substitution(PyObject *subst, PyObject *term) {
    if (!check_dict(subst, "subst")) return nullptr;
    return substitute_term(term, subst);
}

PyObject *compose_substitutions(PyObject *s1, PyObject *s2) {
    if (!check_dict(s1, "s1") || !check_dict(s2, "s2")) return nullptr;
    // The terms made for the result would otherwise bring on collections
    // that traverse both substitutions and the result, again and again.
    GcPause pause;
    // Each term of s2 is substituted as substitute_term would, which checks
    // the sorts of s1 every time.  Where the first check ran nothing but the
    // package's own code (so that it finds the same whenever it is made on
    // the same mapping) and the substitutions are the native walk of the
    // class as defined (which changes no mapping of the caller's for good),
    // every later check would find what the first found: it is made once.
    bool pure = false;
    if (!sorts_valid(s1, &pure) || !sorts_valid(s2)) return nullptr;
    Ticker ticker(options::kBindingsPollEvery);
    std::vector<Ref> first, second;
    if (!snapshot(s2, first, ticker) || !snapshot(s1, second, ticker)) return nullptr;
    Ref result(PyDict_New());
    if (!result) return nullptr;
    int native = pure ? class_as_defined() : 0;
    if (native < 0) return nullptr;
    for (std::size_t i = 0; i < first.size(); i += 2) {
        if (!ticker.tick()) return nullptr;
        PyObject *x = first[i].get();
        Ref t(substitute(first[i + 1].get(), s1, is_term, native > 0));
        if (!t) return nullptr;
        int differs = PyObject_RichCompareBool(t.get(), x, Py_NE);
        if (differs < 0 || (differs && PyDict_SetItem(result.get(), x, t.get()) < 0)) return nullptr;
    }
    for (std::size_t i = 0; i < second.size(); i += 2) {
        if (!ticker.tick()) return nullptr;
        PyObject *y = second[i].get(), *u = second[i + 1].get();
        int shadowed = PyDict_Contains(s2, y);
        if (shadowed < 0) return nullptr;
        if (shadowed) continue;
        int differs = PyObject_RichCompareBool(u, y, Py_NE);
        if (differs < 0 || (differs && PyDict_SetItem(result.get(), y, u) < 0)) return nullptr;
    }
    return result.release();
}

}  // namespace morvane::substitutions
