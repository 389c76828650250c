#include "bindings/constructive/tessar/search.hpp"

#include <memory>
#include <new>

#include "constructive/tessar/search.hpp"

namespace morvane::tessar_module {

namespace {

// The items of the new tree's attribute `name` as a list of `n`, which the
// engine's numbers index (its leaves, its symbols in the tree order).
nb::object numbered(PyObject *tree, PyObject *name, std::size_t n) {
    nb::object items = as_list(getattr(tree, name).ptr());
    if (std::size_t(PyList_GET_SIZE(items.ptr())) != n) {
        PyErr_Format(PyExc_TypeError, "expected %zu items from FormulaTree.%U, got %zd", n, name,
                     PyList_GET_SIZE(items.ptr()));
        throw nb::python_error();
    }
    return items;
}

// What the search takes beside the paths: a second copy of the paths while
// they are listed, and the search's own tables.
double search_bytes(const mx::Problem &p) {
    return p.paths_bytes() + ts::Search::memory_bytes(p.path_count, double(p.tree.leaves.size()), p.path_entries);
}

}  // namespace

nb::object engine_prove(const mx::Formulas &f, long long mult) {
    mx::Problem problem;
    if (!S.mx->prepare(&f, std::uint64_t(mult), problem, &search_bytes,
                       "the paths of this formula tree do not fit in memory"))
        throw nb::python_error();
    const mx::Tree &tree = problem.tree;
    morvane::Budget budget(morvane::signal_poll());
    morvane::Outcome outcome;
    std::unique_ptr<ts::Search> search;
    const char *what = "the paths of this formula tree";
    {
        morvane::Unlocked unlocked;
        if (!problem.list_paths(budget)) {
            outcome = budget.outcome();
        } else {
            what = "the branch of the mating search";
            try {
                search = std::make_unique<ts::Search>(problem, budget);
                outcome = search->run();
            } catch (const std::bad_alloc &) {
                outcome = morvane::Outcome::OutOfMemory;
            }
        }
    }
    if (outcome == morvane::Outcome::Failed) return nb::none();
    if (outcome == morvane::Outcome::OutOfMemory) {
        morvane::raise_does_not_fit(what);
        throw nb::python_error();
    }
    if (outcome != morvane::Outcome::Proved) {
        morvane::raise_for(outcome, " in the mating search");
        throw nb::python_error();
    }
    // The Python tree of this multiplicity, as FormulaTree would build it
    // from the same normalised formulas: its leaves and symbols stand in the
    // engine's order.
    nb::object mult_obj = new_int(mult);
    nb::object py_tree = check(S.mx->python_tree(&f, tree, mult_obj.ptr()));
    nb::object leaves = numbered(py_tree.ptr(), S.names.leaves, tree.leaves.size());
    nb::object symbols = numbered(py_tree.ptr(), S.names.tree_order, tree.kinds.size());
    const auto &mating = search->mating();
    nb::object conns = check(PyList_New(0));  // a tuple at the end: the ticks may let other threads run
    for (std::size_t i = 0; i < mating.size(); ++i) {
        tick();
        const ts::Conn &c = mating[i];
        PyObject *pos = PyList_GET_ITEM(leaves.ptr(), Py_ssize_t(c.positive));
        nb::object conn;
        if (c.negative == ts::kFalsumEnd) {
            nb::object pre = getattr(pos, S.names.prefix);
            conn = S.connection({pos, dummy_falsum(pre.ptr()).ptr()});
        } else {
            conn = S.connection({pos, PyList_GET_ITEM(leaves.ptr(), Py_ssize_t(c.negative))});
        }
        check(PyList_Append(conns.ptr(), conn.ptr()) == 0);
    }
    const px::Subst &s = search->substitution();
    nb::object mapping = check(PyDict_New());
    for (std::size_t i = 0; i < s.size(); ++i) {
        tick();
        auto w = s.value(i);
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), Py_NewRef(PyList_GET_ITEM(symbols.ptr(), Py_ssize_t(w[j]))));
        check(PyDict_SetItem(mapping.ptr(), PyList_GET_ITEM(symbols.ptr(), Py_ssize_t(s.var(i))), t.ptr()) == 0);
    }
    nb::object subst = check(S.px->new_subst(mapping.ptr()));
    nb::object conn_tuple = check(PyList_AsTuple(conns.ptr()));
    return S.result({Py_True, py_tree.ptr(), conn_tuple.ptr(), subst.ptr(), mult_obj.ptr()});
}
}  // namespace morvane::tessar_module
