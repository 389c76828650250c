#include "bindings/constructive/resolution/clausify.hpp"

#include <vector>

#include "bindings/constructive/resolution/records.hpp"

namespace morvane::resolution_module {

nb::object normalized_list(nb::handle premises) {
    nb::object normalize = loaded(S.names.normalize_formula);
    nb::object out = check(PyList_New(0));
    if (!is_true(premises)) return out;
    nb::object it = check(PyObject_GetIter(premises.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(p);
        tick();
        check(PyList_Append(out.ptr(), call1(normalize, p).ptr()) == 0);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

nb::object clausify_prefixed(nb::handle target, nb::handle premises, nb::handle multiplicity) {
    nb::object mult = int_value(multiplicity.ptr(), "multiplicity", 1);
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyps = normalized_list(premises);
    nb::object tree = vcall(loaded(S.names.FormulaTree), {goal.ptr(), hyps.ptr(), mult.ptr()}, S.kw_tree);
    nb::object paths = as_list(call_method(tree, S.names.get_paths).ptr());
    nb::object clauses = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths.ptr()); ++i) {
        nb::object path = as_list(PyList_GET_ITEM(paths.ptr(), i));
        nb::object seen = check(PySet_New(nullptr));
        nb::object order = check(PyList_New(0));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(path.ptr()); ++j) {
            tick();
            PyObject *pos = PyList_GET_ITEM(path.ptr(), j);
            nb::object lit = make_literal(getattr(pos, S.names.prefix).ptr(), getattr(pos, S.names.polarity).ptr(),
                                          getattr(pos, S.names.formula).ptr());
            int known = PySet_Contains(seen.ptr(), lit.ptr());
            if (known < 0) throw nb::python_error();
            if (known) continue;
            check(PySet_Add(seen.ptr(), lit.ptr()) == 0);
            check(PyList_Append(order.ptr(), lit.ptr()) == 0);
        }
        nb::object set = check(PyFrozenSet_New(order.ptr()));
        check(PyList_Append(clauses.ptr(), make_clause(set.ptr(), check(PyList_AsTuple(order.ptr())).ptr()).ptr()) == 0);
    }
    return nb::make_tuple(clauses, tree);
}

// ---------------------------------------------------------------------------
// Binary resolution and factoring

namespace {

nb::object start_subst(nb::handle subst) {
    return subst.is_none() ? empty_subst() : call_method(subst, S.names.copy);
}

// The unifiers of two prefixes under `start` that count: all of them, or
// the admissible ones when a tree is given.
std::vector<nb::object> counted_unifiers(PyObject *p1, PyObject *p2, PyObject *start, nb::handle tree) {
    nb::object unifiers = vcall(loaded(S.names.unify_prefixes), {p1, p2, start});
    nb::object items = as_list(unifiers.ptr());
    std::vector<nb::object> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        PyObject *u = PyList_GET_ITEM(items.ptr(), i);
        if (!tree.is_none() && !is_true(vcall(loaded(S.names.is_admissible), {tree.ptr(), u}))) continue;
        out.push_back(nb::borrow(u));
    }
    return out;
}

// A clause of `lits` each instantiated by `u`.
nb::object instantiated(const std::vector<PyObject *> &lits, PyObject *u) {
    nb::object out = check(PySet_New(nullptr));
    for (PyObject *l : lits) {
        tick();
        check(PySet_Add(out.ptr(), vmethod(nb::handle(l), S.names.substitute, {u}).ptr()) == 0);
    }
    return make_clause(check(PyFrozenSet_New(out.ptr())).ptr());
}

}  // namespace

bool polarities_differ(PyObject *a, PyObject *b) {
    int r = PyObject_RichCompareBool(getattr(a, S.names.polarity).ptr(), getattr(b, S.names.polarity).ptr(), Py_NE);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

bool same_atom(PyObject *a, PyObject *b) {
    return equal(getattr(a, S.names.atom).ptr(), getattr(b, S.names.atom).ptr());
}

nb::object resolve_prefixed_clauses(nb::handle c1, nb::handle c2, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object l1s = as_list(clause_literals(c1).ptr()), l2s = as_list(clause_literals(c2).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l1s.ptr()); ++i) {
        PyObject *l1 = PyList_GET_ITEM(l1s.ptr(), i);
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(l2s.ptr()); ++j) {
            tick();
            PyObject *l2 = PyList_GET_ITEM(l2s.ptr(), j);
            if (!same_atom(l1, l2) || !polarities_differ(l1, l2)) continue;
            auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                             start.ptr(), tree);
            if (unifiers.empty()) continue;
            // The other literals of both clauses, each once.
            std::vector<PyObject *> rest;
            nb::object seen = check(PySet_New(nullptr));
            auto keep = [&](nb::handle lits, PyObject *skip) {
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(lits.ptr()); ++k) {
                    tick();
                    PyObject *l = PyList_GET_ITEM(lits.ptr(), k);
                    if (equal(l, skip)) continue;
                    int in = PySet_Contains(seen.ptr(), l);
                    if (in < 0) throw nb::python_error();
                    if (in) continue;
                    check(PySet_Add(seen.ptr(), l) == 0);
                    rest.push_back(l);
                }
            };
            keep(l1s, l1);
            keep(l2s, l2);
            for (auto &u : unifiers)
                check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
        }
    }
    return results;
}

nb::object factor_prefixed_clause(nb::handle clause, nb::handle subst, nb::handle tree) {
    nb::object start = start_subst(subst);
    nb::object results = check(PyList_New(0));
    nb::object lits = as_list(clause_literals(clause).ptr());
    Py_ssize_t n = PyList_GET_SIZE(lits.ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        for (Py_ssize_t j = i + 1; j < n; ++j) {
            tick();
            PyObject *l1 = PyList_GET_ITEM(lits.ptr(), i), *l2 = PyList_GET_ITEM(lits.ptr(), j);
            if (!same_atom(l1, l2) || polarities_differ(l1, l2)) continue;
            auto unifiers = counted_unifiers(getattr(l1, S.names.prefix).ptr(), getattr(l2, S.names.prefix).ptr(),
                                             start.ptr(), tree);
            std::vector<PyObject *> rest;
            for (Py_ssize_t k = 0; k < n; ++k) {
                tick();
                if (!equal(PyList_GET_ITEM(lits.ptr(), k), l2)) rest.push_back(PyList_GET_ITEM(lits.ptr(), k));
            }
            for (auto &u : unifiers)
                check(PyList_Append(results.ptr(), nb::make_tuple(instantiated(rest, u.ptr()), u, nb::handle(l1), nb::handle(l2)).ptr()) == 0);
        }
    return results;
}

}  // namespace morvane::resolution_module
