#include "bindings/constructive/matrix/tree.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "bindings/constructive/matrix/view.hpp"
#include "kit/memory.hpp"

namespace morvane::matrix_module {

// Bytes the Python objects of a tree take: a position (a record with its
// attribute values), a symbol with its name, its prefix word object and its
// set in the tree order, and a pointer per symbol of a word.
double python_tree_bytes(const mx::Size &s) {
    return s.positions * options::kPositionBytes + s.prefixes * options::kWordBytes +
           s.prefix_syms * options::kWordSymbolBytes;
}

bool tree_fits(const mx::Size &s, double python_bytes) {
    if (morvane::memory_fits(s.bytes() + python_bytes)) return true;
    PyErr_SetString(PyExc_MemoryError, "the formula tree does not fit in memory");
    return false;
}

// `multiplicity` as a number of copies: values beyond what any tree with a
// premise-side implication can hold are all alike (measure says so).
std::uint32_t copies(std::uint64_t multiplicity) {
    return std::uint32_t(std::clamp<std::uint64_t>(multiplicity, 1, UINT32_MAX));
}

bool build_tree(const mx::Formulas &f, std::uint64_t multiplicity, const mx::Size &size, mx::Tree &out,
                mx::Problem *problem) {
    morvane::Budget budget(morvane::signal_poll());
    bool done;
    {
        // Python-free work on the view: other threads run meanwhile, and
        // the budget's poll looks for signals.
        morvane::Unlocked unlocked;
        done = mx::build(f.view, f.target, f.premises, copies(multiplicity), size, budget, out) &&
               (!problem || problem->prepare(f.view, budget));
    }
    if (!done) morvane::raise_for(budget.outcome(), " while building the formula tree");
    return done;
}

bool api_build(const mx::Formulas *f, std::uint64_t multiplicity, mx::Tree &out) {
    return morvane::c_entry([&] {
        mx::Size size = mx::measure(f->view, f->target, f->premises, double(multiplicity));
        return tree_fits(size, 0) && build_tree(*f, multiplicity, size, out, nullptr);
    }, false, " while building the formula tree");
}

bool api_prepare(const mx::Formulas *f, std::uint64_t multiplicity, mx::Problem &out,
                 double (*search_bytes)(const mx::Problem &), const char *too_large) {
    return morvane::c_entry([&] {
        mx::Size size = mx::measure(f->view, f->target, f->premises, double(multiplicity));
        if (!tree_fits(size, 0) || !build_tree(*f, multiplicity, size, out.tree, &out)) return false;
        if (morvane::memory_fits(out.paths_bytes() + search_bytes(out))) return true;
        PyErr_SetString(PyExc_MemoryError, too_large);
        return false;
    }, false, " while preparing the formula tree for a search");
}

// Sets the attributes of `self` (a FormulaTree) to those of `t`, as its
// constructor would: the same objects, made in the same order and shared
// in the same way (a word is one object for all positions that receive it).
void fill_tree(PyObject *self, const mx::Formulas &f, const mx::Tree &t, PyObject *multiplicity) {
    morvane::Ticker ticker(options::kTickNodes);
    const std::size_t nsyms = t.kinds.size();
    std::vector<nb::object> syms(nsyms), words(t.prefix_count());
    for (std::size_t s = 0; s < nsyms; ++s) {
        check(ticker.tick());
        syms[s] = check(S.px->new_symbol(t.kinds[s] == px::VARIABLE, t.number[s]));
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        auto word = t.prefix(std::uint32_t(w));
        check(ticker.tick(std::uint32_t(word.size())));
        nb::object tuple = check(PyTuple_New(Py_ssize_t(word.size())));
        for (std::size_t i = 0; i < word.size(); ++i)
            PyTuple_SET_ITEM(tuple.ptr(), Py_ssize_t(i), Py_NewRef(syms[word[i]].ptr()));
        words[w] = check(S.px->new_prefix(tuple.ptr()));
    }
    nb::object polarity[2] = {new_int(0), new_int(1)};
    nb::object empty = check(PyTuple_New(0));
    const std::size_t n = t.positions.size();
    std::vector<nb::object> pos(n);
    // Parents stand before their children.
    for (std::size_t i = 0; i < n; ++i) {
        check(ticker.tick());
        const mx::Position &p = t.positions[i];
        nb::object id = new_int(p.id);
        pos[i] = S.position({id.ptr(), f.formulas[p.node], polarity[p.polarity].ptr(), S.types[p.type],
                             words[p.prefix].ptr(), p.parent == mx::kNone ? Py_None : pos[p.parent].ptr(),
                             empty.ptr(), p.symbol == px::kNoSym ? Py_None : syms[p.symbol].ptr()});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const mx::Position &p = t.positions[i];
        check(ticker.tick(1 + p.child_count));
        if (p.child_count == 0) continue;
        nb::object kids = check(PyTuple_New(Py_ssize_t(p.child_count)));
        auto ks = t.kids(p);
        for (std::size_t k = 0; k < ks.size(); ++k) PyTuple_SET_ITEM(kids.ptr(), Py_ssize_t(k), Py_NewRef(pos[ks[k]].ptr()));
        check(PyObject_GenericSetAttr(pos[i].ptr(), S.names.children, kids.ptr()) == 0);
    }
    // Two passes of plain pointer stores, one per position object made
    // above: quick beside making them.
    nb::object positions = check(PyList_New(Py_ssize_t(n)));
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(positions.ptr(), Py_ssize_t(i), Py_NewRef(pos[t.completed[i]].ptr()));
    nb::object leaves = check(PyList_New(Py_ssize_t(t.leaves.size())));
    for (std::size_t i = 0; i < t.leaves.size(); ++i)
        PyList_SET_ITEM(leaves.ptr(), Py_ssize_t(i), Py_NewRef(pos[t.leaves[i]].ptr()));
    nb::object order = check(PyDict_New());
    std::vector<nb::object> below(nsyms);
    for (std::size_t s = 0; s < nsyms; ++s) {
        check(ticker.tick());
        below[s] = check(PySet_New(nullptr));
        check(PyDict_SetItem(order.ptr(), syms[s].ptr(), below[s].ptr()) == 0);
    }
    for (auto &[a, b] : t.edges) {
        check(ticker.tick());
        check(PySet_Add(below[a].ptr(), syms[b].ptr()) == 0);
    }
    nb::object counter = new_int(static_cast<long long>(n)), constants = new_int(t.constants),
               variables = new_int(t.variables);
    PyObject *values[] = {target_of(f), premises_of(f), multiplicity, positions.ptr(), leaves.ptr(), order.ptr(),
                          counter.ptr(), constants.ptr(), variables.ptr()};
    PyObject *names[] = {S.names.target, S.names.premises, S.names.multiplicity, S.names.positions, S.names.leaves,
                         S.names.tree_order, S.names.counter, S.names.const_counter, S.names.var_counter};
    for (std::size_t i = 0; i < std::size(names); ++i) setattr(self, names[i], values[i]);
    setattr(self, S.names.root, pos[t.root].ptr());
}

PyObject *api_python_tree(const mx::Formulas *f, const mx::Tree &t, PyObject *multiplicity) {
    return morvane::c_entry([&]() -> PyObject * {
        mx::Size size;
        size.positions = double(t.positions.size());
        size.prefixes = double(t.prefix_count());
        size.prefix_syms = double(t.prefix_syms.size());
        if (!morvane::memory_fits(python_tree_bytes(size))) {
            PyErr_SetString(PyExc_MemoryError, "the formula tree does not fit in memory");
            return nullptr;
        }
        auto *tp = reinterpret_cast<PyTypeObject *>(S.tree_cls);
        nb::object no_args = check(PyTuple_New(0));
        nb::object tree = check(tp->tp_new(tp, no_args.ptr(), nullptr));
        fill_tree(tree.ptr(), *f, t, multiplicity);
        return tree.release().ptr();
    }, (PyObject *)nullptr, " while making the objects of the formula tree");
}
}  // namespace morvane::matrix_module
