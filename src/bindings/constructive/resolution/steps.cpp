/*
 * Searches for a refutation by calling Python-level functions, so that replacements made by a
 * caller take effect. step_search records the given clauses as initial steps, and
 * StepSearch::backtrack then closes the open clauses one after another by unifying the prefixes of
 * a complementary literal pair. The substitution and the step list are passed down the recursion;
 * None reports a failed branch and a tuple a finished proof. natives_in_place and is_native_search
 * answer whether the module's functions and the prover's search are still the loaded ones.
 */
#include "bindings/constructive/resolution/steps.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "bindings/constructive/resolution/clausify.hpp"
#include "bindings/constructive/resolution/derivation.hpp"
#include "bindings/constructive/resolution/records.hpp"
#include "kit/guard.hpp"

namespace morvane::resolution_module {

namespace {

// The search of `_search_refutation` over Python objects, one level per
// call, calling the module's unification, admissibility test and falsum
// test as it binds them now.
class StepSearch {
  public:
    StepSearch(nb::handle tree) : tree_(tree) {}

    // A clause counts as closed under subst in two ways: it holds falsum with polarity 1, or it
    // holds two literals with the same atom, different polarities and equal prefixes after
    // substitution.
    bool closed(PyObject *clause, PyObject *subst) {
        nb::object inst = vmethod(nb::handle(clause), S.names.substitute, {subst});
        nb::object lits = as_list(clause_literals(inst).ptr());
        Py_ssize_t n = PyList_GET_SIZE(lits.ptr());
        nb::object falsum_test = loaded(S.names.falsum_test);
        for (Py_ssize_t i = 0; i < n; ++i) {
            tick();
            PyObject *l = PyList_GET_ITEM(lits.ptr(), i);
            if (is_true(call1(falsum_test, getattr(l, S.names.atom).ptr())) && equal(getattr(l, S.names.polarity).ptr(), S.one))
                return true;
        }
        // The relation is symmetric, so starting j after i tests each pair once: 4 literals give 6
        // tests.
        for (Py_ssize_t i = 0; i < n; ++i)
            for (Py_ssize_t j = i + 1; j < n; ++j) {
                tick();
                PyObject *a = PyList_GET_ITEM(lits.ptr(), i), *b = PyList_GET_ITEM(lits.ptr(), j);
                if (same_atom(a, b) && polarities_differ(a, b) &&
                    equal(getattr(a, S.names.prefix).ptr(), getattr(b, S.names.prefix).ptr()))
                    return true;
            }
        return false;
    }

    // Prefixes are not looked at here, so a pair is only a possible connection and unification may
    // still refuse it. Using the stored literal order, where there is one, keeps the order of
    // attempts repeatable.
    std::vector<std::pair<nb::object, nb::object>> candidates(PyObject *clause) {
        nb::object lits = as_list(ordered_literals(clause).ptr());
        std::vector<std::pair<nb::object, nb::object>> out;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lits.ptr()); ++i)
            for (Py_ssize_t j = i + 1; j < PyList_GET_SIZE(lits.ptr()); ++j) {
                tick();
                PyObject *a = PyList_GET_ITEM(lits.ptr(), i), *b = PyList_GET_ITEM(lits.ptr(), j);
                if (!same_atom(a, b) || !polarities_differ(a, b)) continue;
                // The literal with polarity 1 goes first whatever its position, so P^0:a followed
                // by P^1:b gives the pair (P^1:b, P^0:a). backtrack relies on this when it names
                // the two halves pos and neg.
                if (equal(getattr(a, S.names.polarity).ptr(), S.one)) out.emplace_back(nb::borrow(a), nb::borrow(b));
                else out.emplace_back(nb::borrow(b), nb::borrow(a));
            }
        return out;
    }

    // entries: (clause, id); returns (steps, final id, subst) or None.
    nb::object backtrack(const std::vector<std::pair<nb::object, nb::object>> &remaining, nb::handle subst,
                         nb::handle steps, long long counter) {
        // A level hands on at least one clause fewer than it received, so the depth is bounded by
        // the number of clauses plus one; the guard turns a stack that is too small for that into
        // a Python error.
        morvane::StackGuard guard(" in the prefixed resolution search");
        if (!guard) throw nb::python_error();
        tick();
        std::vector<std::pair<nb::object, nb::object>> open;
        // Tested again at each level because bindings chosen for one clause may already have
        // closed others, which then need no step.
        for (auto &e : remaining)
            if (!closed(e.first.ptr(), subst.ptr())) open.push_back(e);
        if (open.empty()) {
            // Needed even though unifiers are tested below: when the clauses are closed from the
            // start, the initial substitution has not been tested yet.
            if (!is_true(vcall(loaded(S.names.is_admissible), {tree_.ptr(), subst.ptr()}))) return nb::none();
            Py_ssize_t n = PyList_GET_SIZE(steps.ptr());
            // The final step names the last two steps as its premises, or fewer if there are
            // fewer: with 5 steps those at indices 3 and 4, with none an empty tuple.
            nb::object ids = check(PyTuple_New(std::min<Py_ssize_t>(n, 2)));
            for (Py_ssize_t i = std::max<Py_ssize_t>(0, n - 2), k = 0; i < n; ++i, ++k)
                PyTuple_SET_ITEM(ids.ptr(), k, getattr(PyList_GET_ITEM(steps.ptr(), i), S.names.id).release().ptr());
            // The counter is the last number in use. Two initial clauses and one resolution step
            // s3 lead to the final id s4.
            nb::object id = step_id("s", (unsigned long long)(counter + 1));
            nb::object all = as_list(steps.ptr());
            check(PyList_Append(all.ptr(), new_step(id.ptr(), S.names.empty_clause, ids.ptr(), empty_clause().ptr(),
                                                    subst.ptr(), Py_None).ptr()) == 0);
            return nb::make_tuple(all, id, subst);
        }
        std::vector<std::pair<std::size_t, std::size_t>> keyed;
        for (std::size_t i = 0; i < open.size(); ++i) keyed.emplace_back(candidates(open[i].first.ptr()).size(), i);
        // The clause with the fewest candidate pairs is tried first, and stability keeps ties in
        // their given order: counts 3, 1, 1 select index 1 and leave 2, then 0. A clause with no
        // pair sorts to the front, its loop below does not run, and the hopeless branch ends at
        // once.
        std::stable_sort(keyed.begin(), keyed.end(), [](auto &a, auto &b) { return a.first < b.first; });
        auto &selected = open[keyed[0].second];
        std::vector<std::pair<nb::object, nb::object>> rest;
        for (std::size_t i = 1; i < keyed.size(); ++i) rest.push_back(open[keyed[i].second]);
        auto cands = candidates(selected.first.ptr());
        long long n = counter;
        for (auto &[pos, neg] : cands) {
            // The current substitution is passed in, and a returned tau replaces it for the rest
            // of the branch, so tau has to carry the earlier bindings too.
            nb::object unifiers = vcall(loaded(S.names.unify_prefixes),
                                        {getattr(pos.ptr(), S.names.prefix).ptr(), getattr(neg.ptr(), S.names.prefix).ptr(),
                                         subst.ptr()});
            nb::object items = as_list(unifiers.ptr());
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.ptr()); ++k) {
                PyObject *tau = PyList_GET_ITEM(items.ptr(), k);
                // Rejected before the number is raised, so inadmissible unifiers use up no step
                // id.
                if (!is_true(vcall(loaded(S.names.is_admissible), {tree_.ptr(), tau}))) continue;
                ++n;
                // The branch extends a list of its own; appending to steps itself would leave the
                // entries of failed attempts in later ones.
                nb::object more = as_list(steps.ptr());
                nb::object ids = nb::make_tuple(selected.second);
                check(PyList_Append(more.ptr(), new_step(step_id("s", (unsigned long long)n).ptr(), S.names.resolution,
                                                         ids.ptr(), empty_clause().ptr(), tau,
                                                         nb::make_tuple(pos, neg).ptr()).ptr()) == 0);
                // The first success ends the search. After a failure the next tau gets the next
                // number, which a dropped nested step may have used; no clash arises because those
                // steps are gone.
                nb::object found = backtrack(rest, nb::handle(tau), more, n);
                if (!found.is_none()) return found;
            }
        }
        return nb::none();
    }

  private:
    // A borrowed handle: the caller keeps the tree alive while the search runs.
    nb::handle tree_;
};

bool uses_loaded(PyObject *name, PyObject *original) {
    // Compares by identity and does not raise for a deleted name: the lookup gives NULL, which
    // differs from the loaded object, and the answer is false.
    PyObject *v = PyDict_GetItemWithError(S.module_dict, name);
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v == original;
}

}  // namespace

// The answer holds only for the moment of the call, since the module's namespace can be changed
// afterwards.
bool natives_in_place() {
    return uses_loaded(S.names.FormulaTree, S.orig_tree) && uses_loaded(S.names.unify_prefixes, S.orig_unify) &&
           uses_loaded(S.names.is_admissible, S.orig_admissible) &&
           uses_loaded(S.names.normalize_formula, S.orig_normalize) &&
           uses_loaded(S.names.falsum_test, S.orig_falsum_test);
}

bool is_native_search(nb::handle self) {
    return morvane::py::uses_native(self, S.names.search_refutation, S.native_search);
}

nb::object step_search(nb::handle tree, PyObject *clauses) {
    nb::object steps = check(PyList_New(0));
    std::vector<std::pair<nb::object, nb::object>> entries;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses); ++i) {
        tick();
        nb::object id = step_id("init_", (unsigned long long)(i + 1));
        PyObject *c = PyList_GET_ITEM(clauses, i);
        check(PyList_Append(steps.ptr(), new_step(id.ptr(), S.names.initial, check(PyTuple_New(0)).ptr(), c,
                                                  empty_subst().ptr(), Py_None).ptr()) == 0);
        entries.emplace_back(nb::borrow(c), id);
    }
    StepSearch search(tree);
    // Numbering continues from the number of clauses: after init_1 to init_3 the first resolution
    // step is s4.
    return search.backtrack(entries, empty_subst(), steps, (long long)PyList_GET_SIZE(clauses));
}
}  // namespace morvane::resolution_module
