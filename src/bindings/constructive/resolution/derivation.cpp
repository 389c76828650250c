/*
 * Runs the native search for one multiplicity and, if it succeeds, writes the proof out as Python
 * step and result objects. engine_prove prepares the problem, lists the paths as clauses,
 * searches, and only after a proof makes the Python symbols, prefixes, literals and clauses, each
 * kind built from the one before. build_result then turns the recorded search into steps. Listing
 * and search run without the interpreter lock and share one budget, so their errors are kept as
 * outcomes and raised once the lock is held again.
 */
#include "bindings/constructive/resolution/derivation.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "bindings/constructive/resolution/records.hpp"
#include "constructive/resolution/clauses.hpp"
#include "kit/gc.hpp"
#include "kit/memory.hpp"

namespace morvane::resolution_module {

namespace {

// Needs pr.symbol_objs to be filled, as both variables and word entries are indexes into it. The
// tick is weighted by the word's length, so long words count for more than short ones.
nb::object subst_object(Prepared &pr, const px::Subst &s) {
    nb::object mapping = check(PyDict_New());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto w = s.value(i);
        tick(1 + std::uint32_t(w.size()));
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j)
            PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), pr.symbol_objs[w[j]].inc_ref().ptr());
        check(PyDict_SetItem(mapping.ptr(), pr.symbol_objs[s.var(i)].ptr(), t.ptr()) == 0);
    }
    return new_subst(mapping.ptr());
}

}  // namespace

nb::object step_id(const char *stem, unsigned long long n) { return check(PyUnicode_FromFormat("%s%llu", stem, n)); }

nb::object new_step(PyObject *id, PyObject *rule, PyObject *premise_ids, PyObject *clause, PyObject *subst,
                    PyObject *parents) {
    return S.step({id, rule, premise_ids, clause, subst, parents});
}

nb::object build_result(Prepared &pr, const rs::Search &search, PyObject *target, PyObject *premises,
                        PyObject *clauses, PyObject *multiplicity) {
    nb::object steps = check(PyList_New(0));
    std::vector<nb::object> init_ids;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses); ++i) {
        tick();
        // The names count from 1 while the clause numbers of the search count from 0: a step on
        // clause 0 refers to "init_1".
        init_ids.push_back(step_id("init_", (unsigned long long)(i + 1)));
        nb::object empty_ids = check(PyTuple_New(0));
        check(PyList_Append(steps.ptr(), new_step(init_ids.back().ptr(), S.names.initial, empty_ids.ptr(),
                                                  PyList_GET_ITEM(clauses, i), empty_subst().ptr(), Py_None).ptr()) == 0);
    }
    nb::object last_subst;
    for (const rs::Step &st : search.steps()) {
        tick();
        // Overwritten by each step, so that after the loop it holds the substitution of the last
        // one, which the closing step and the result share.
        last_subst = subst_object(pr, st.subst);
        nb::object ids = nb::make_tuple(init_ids[st.clause]);
        nb::object pair = nb::make_tuple(pr.literal_objs[st.pair.positive], pr.literal_objs[st.pair.negative]);
        check(PyList_Append(steps.ptr(), new_step(step_id("s", st.number).ptr(), S.names.resolution, ids.ptr(),
                                                  empty_clause().ptr(), last_subst.ptr(), pair.ptr()).ptr()) == 0);
    }
    // With no recorded steps there is nothing to reuse, and the substitution is taken from the
    // search itself.
    nb::object final_subst = last_subst.is_valid() ? last_subst : subst_object(pr, search.substitution());
    Py_ssize_t n = PyList_GET_SIZE(steps.ptr());
    // The closing step names the last two steps as its premises, or fewer if there are not that
    // many. With n = 5 these are the steps at indexes 3 and 4; with n = 1 just the one at index 0;
    // with n = 0 the tuple is empty.
    nb::object ids = check(PyTuple_New(std::min<Py_ssize_t>(n, 2)));
    for (Py_ssize_t i = std::max<Py_ssize_t>(0, n - 2), k = 0; i < n; ++i, ++k)
        PyTuple_SET_ITEM(ids.ptr(), k, getattr(PyList_GET_ITEM(steps.ptr(), i), S.names.id).release().ptr());
    nb::object final_id = step_id("s", search.final_number());
    check(PyList_Append(steps.ptr(), new_step(final_id.ptr(), S.names.empty_clause, ids.ptr(), empty_clause().ptr(),
                                              final_subst.ptr(), Py_None).ptr()) == 0);
    return S.result({Py_True, target, premises, check(PyList_AsTuple(steps.ptr())).ptr(), final_id.ptr(),
                     final_subst.ptr(), multiplicity});
}

morvane::Outcome run_search(rs::Search &search) {
    morvane::Outcome outcome;
    {
        // No Python object may be touched in this scope. An allocation failure is therefore turned
        // into an outcome here, and the Python exception is set after the lock is back.
        morvane::Unlocked unlocked;
        try {
            outcome = search.run();
        } catch (const std::bad_alloc &) {
            outcome = morvane::Outcome::OutOfMemory;
        }
    }
    if (outcome == morvane::Outcome::OutOfMemory) {
        morvane::raise_does_not_fit("the branch of the prefixed resolution search");
        throw nb::python_error();
    }
    // Callers see only Proved or Failed; any other outcome leaves as a Python exception.
    if (outcome != morvane::Outcome::Proved && outcome != morvane::Outcome::Failed) {
        morvane::raise_for(outcome, " in the prefixed resolution search");
        throw nb::python_error();
    }
    return outcome;
}


namespace {

// What the search takes beside the paths: the clauses made of them and the
// search's own tables.
double search_bytes(const mx::Problem &p) {
    // For 10 paths with 30 entries together this is 40 + 120 = 160 bytes, plus the footprint of
    // the search's tables.
    return p.path_count * 4 + p.path_entries * 4 + rs::Search::footprint(p.path_count, p.path_entries);
}

}  // namespace

nb::object engine_prove(const mx::Formulas &f, PyObject *goal, PyObject *premises, long long mult) {
    mx::Problem m;
    if (!S.mx->prepare(&f, std::uint64_t(mult), m, &search_bytes, "the clauses of this formula tree do not fit in memory"))
        throw nb::python_error();
    const mx::Tree &tree = m.tree;
    morvane::Budget budget(morvane::signal_poll());
    Prepared pr;
    std::vector<std::uint32_t> literal_leaf;
    // The paths, numbered into clauses, are Python-free work that grows with
    // the multiplicity: done without the lock, counted against the budget.
    bool listed;
    {
        morvane::Unlocked unlocked;
        try {
            // The clauses are numbered from the listed paths, so the second call runs only if the
            // first succeeded.
            listed = m.list_paths(budget) && rs::clauses_of_paths(m, budget, pr.problem, literal_leaf);
        } catch (const std::bad_alloc &) {
            listed = budget.stop(morvane::Outcome::OutOfMemory);
        }
    }
    if (!listed) {
        if (budget.outcome() == morvane::Outcome::OutOfMemory) morvane::raise_does_not_fit("the clauses of this formula tree");
        else morvane::raise_for(budget.outcome(), " while listing the clauses");
        throw nb::python_error();
    }
    rs::Search search(pr.problem, budget);
    // A failed search returns None before a Python object has been made for any clause.
    if (run_search(search) == morvane::Outcome::Failed) return nb::none();

    // The Python objects of this multiplicity's clauses (and their initial
    // steps).  The collector waits until they are all made: it would
    // otherwise traverse them again and again as they grow.
    morvane::GcPause pause;
    // Checked before the first object is made, so a derivation that is too large raises
    // MemoryError instead of filling memory part of the way.
    if (!morvane::memory_fits(m.path_count * options::kClauseObjectBytes + m.path_entries * options::kEntryObjectBytes)) {
        PyErr_SetString(PyExc_MemoryError, "the derivation found has more initial clauses than fit in memory");
        throw nb::python_error();
    }
    // Objects are added in the order of the symbol numbers, so that a symbol's number is its index
    // here. The prefixes below and subst_object depend on that.
    for (std::size_t s = 0; s < tree.kinds.size(); ++s) {
        tick();
        pr.symbol_objs.push_back(check(S.px->new_symbol(tree.kinds[s] == px::VARIABLE, tree.number[s])));
    }
    // One prefix object for each distinct word entry, shared by the literals that name it by
    // index.
    std::vector<nb::object> prefixes;
    for (const px::Word &w : pr.problem.words) {
        tick(1 + std::uint32_t(w.size()));
        nb::object t = check(PyTuple_New(Py_ssize_t(w.size())));
        for (std::size_t j = 0; j < w.size(); ++j) PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(j), pr.symbol_objs[w[j]].inc_ref().ptr());
        prefixes.push_back(check(S.px->new_prefix(t.ptr())));
    }
    for (std::size_t id = 0; id < pr.problem.literals.size(); ++id) {
        tick();
        const rs::Literal &l = pr.problem.literals[id];
        // Leads from the literal's id to its leaf, from there to a position in the tree, and from
        // the position's node to the Python formula.
        const mx::Position &pos = tree.positions[tree.leaves[literal_leaf[id]]];
        pr.literal_objs.push_back(make_literal(prefixes[l.word].ptr(), l.one ? S.one : S.zero, f.formulas[pos.node]));
    }
    nb::object clauses = check(PyList_New(0));
    for (std::size_t i = 0; i < pr.problem.clauses(); ++i) {
        auto c = pr.problem.clause(i);
        tick(1 + std::uint32_t(c.size()));
        nb::object order = check(PyTuple_New(Py_ssize_t(c.size())));
        // Clauses share the literal objects, so each slot needs a reference of its own for
        // PyTuple_SET_ITEM to take over.
        for (std::size_t j = 0; j < c.size(); ++j) PyTuple_SET_ITEM(order.ptr(), Py_ssize_t(j), pr.literal_objs[c[j]].inc_ref().ptr());
        nb::object set = check(PyFrozenSet_New(order.ptr()));
        check(PyList_Append(clauses.ptr(), make_clause(set.ptr(), order.ptr()).ptr()) == 0);
    }
    return build_result(pr, search, goal, premises, clauses.ptr(), new_int(mult).ptr());
}
}  // namespace morvane::resolution_module
