/*
 * Turns Python clauses and a Python formula tree into the numbered problem that the engine
 * searches. Symbols, polarities and atoms are numbered by Python equality as they are first met,
 * and the objects behind symbols and literals are kept under the same numbers so a derivation can
 * be turned back into Python. The clauses are read first and the tree order last, because the tree
 * may bring in symbols that no clause mentions.
 */
#include "bindings/constructive/resolution/problem.hpp"

#include <algorithm>

#include "bindings/constructive/resolution/records.hpp"
#include "constructive/resolution/clauses.hpp"

namespace morvane::resolution_module {

ByEquality::ByEquality() : dict_(check(PyDict_New())) {}

// A null result means either that the value is absent or that hashing or comparing it failed; only
// the error check tells them apart. Example: a, b, a give (0, true), (1, true), (0, false).
std::pair<std::uint32_t, bool> ByEquality::of(PyObject *o) {
    PyObject *found = PyDict_GetItemWithError(dict_.ptr(), o);
    if (found) return {std::uint32_t(PyLong_AsUnsignedLong(found)), false};
    if (PyErr_Occurred()) throw nb::python_error();
    std::uint32_t id = next_++;
    check(PyDict_SetItem(dict_.ptr(), o, new_int(id).ptr()) == 0);
    return {id, true};
}

void prepare_from_python(Prepared &pr, PyObject *clauses, PyObject *tree) {
    ByEquality symbols, polarities, atoms;
    rs::Numbering numbering(pr.problem);
    auto symbol = [&](PyObject *o) {
        auto [id, fresh] = symbols.of(o);
        // Both vectors grow only for a new number, which keeps them indexed by symbol.
        if (fresh) {
            pr.symbol_objs.push_back(nb::borrow(o));
            pr.kinds.push_back(isinstance(o, S.px->variable_cls) ? px::VARIABLE
                               : isinstance(o, S.px->constant_cls) ? px::CONSTANT
                                                                    : px::OTHER);
        }
        return px::Sym(id);
    };
    std::vector<std::uint32_t> lits;
    px::Word w;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses); ++i) {
        nb::object order = ordered_literals(PyList_GET_ITEM(clauses, i));
        nb::object items = as_list(order.ptr());
        lits.clear();
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.ptr()); ++j) {
            tick();
            PyObject *lo = PyList_GET_ITEM(items.ptr(), j);
            nb::object syms = as_list(getattr(getattr(lo, S.names.prefix).ptr(), S.names.symbols).ptr());
            w.clear();
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(syms.ptr()); ++k) w.push_back(symbol(PyList_GET_ITEM(syms.ptr(), k)));
            nb::object pol = getattr(lo, S.names.polarity), atom = getattr(lo, S.names.atom);
            rs::Literal l{numbering.word(w), polarities.of(pol.ptr()).first, atoms.of(atom.ptr()).first,
                          equal(pol.ptr(), S.one), is_falsum(atom.ptr())};
            auto [id, fresh] = numbering.literal(l);
            if (fresh) pr.literal_objs.push_back(nb::borrow(lo));
            // Drops a repeated literal but keeps the place of its first occurrence, so the
            // visiting order survives.
            if (std::find(lits.begin(), lits.end(), id) == lits.end()) lits.push_back(id);
        }
        pr.problem.add_clause(lits);
    }
    // The tree order: each symbol before the symbols made directly under it.
    std::vector<std::pair<px::Sym, px::Sym>> edges;
    nb::object order = getattr(tree, S.names.tree_order);
    nb::object items = as_list(call_method(order, S.names.items).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        tick();
        auto [key, value] = morvane::py::pair(PyList_GET_ITEM(items.ptr(), i));
        px::Sym parent = symbol(key.ptr());
        nb::object kids = as_list(value.ptr());
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(kids.ptr()); ++k)
            edges.emplace_back(parent, symbol(PyList_GET_ITEM(kids.ptr(), k)));
    }
    // Sized only now, since collecting the edges may have added symbols.
    pr.ordering.reset(pr.kinds.size());
    for (auto &[a, b] : edges) pr.ordering.add_edge(a, b);
    // The problem points into `pr` itself, so `pr` must neither move nor die while a search uses
    // it.
    pr.problem.kinds = &pr.kinds;
    pr.problem.ordering = &pr.ordering;
}
}  // namespace morvane::resolution_module
