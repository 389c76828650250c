/*
 * Looks for a set of connections that closes every path of a formula tree, working on Python
 * objects. search_level discards the paths already closed, picks the open path with the fewest
 * candidates and tries each candidate under each admissible unifier. The remaining paths go to the
 * prover's search method for the next level. A result other than None is passed straight up, while
 * None sends the caller on to its next choice, which makes the whole a depth-first search with
 * backtracking.
 */
#include "bindings/constructive/tessar/steps.hpp"

#include <algorithm>
#include <vector>

#include "kit/guard.hpp"

namespace morvane::tessar_module {

nb::object find_connections(nb::handle self, nb::handle path) {
    (void)self;
    check(morvane::check_list(path.ptr(), "path"));
    nb::object items = as_list(path.ptr());
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    // Formula and polarity are fetched once per item, so the pairwise loop below compares stored
    // values instead of repeating attribute lookups.
    std::vector<nb::object> formula, polarity;
    formula.resize(std::size_t(n));
    polarity.resize(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        tick();
        formula[std::size_t(i)] = getattr(PyList_GET_ITEM(items.ptr(), i), S.names.formula);
        polarity[std::size_t(i)] = getattr(PyList_GET_ITEM(items.ptr(), i), S.names.polarity);
    }
    nb::object one = new_int(1);
    nb::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *p1 = PyList_GET_ITEM(items.ptr(), i);
        bool positive = equal(polarity[std::size_t(i)].ptr(), one.ptr());
        // A falsum of polarity 1 closes a path by itself, so it gets a connection without needing
        // a partner among the items.
        if (is_true(check(PyObject_CallOneArg(S.is_falsum, formula[std::size_t(i)].ptr()))) && positive) {
            nb::object pre = getattr(p1, S.names.prefix);
            out.append(S.connection({p1, dummy_falsum(pre.ptr()).ptr()}));
        }
        // Starting at i + 1 looks at each pair once: a path of 4 items gives 6 comparisons, and no
        // connection is listed a second time with its ends swapped.
        for (Py_ssize_t j = i + 1; j < n; ++j) {
            tick();
            PyObject *p2 = PyList_GET_ITEM(items.ptr(), j);
            if (!equal(formula[std::size_t(i)].ptr(), formula[std::size_t(j)].ptr())) continue;
            int differ = PyObject_RichCompareBool(polarity[std::size_t(i)].ptr(), polarity[std::size_t(j)].ptr(), Py_NE);
            if (differ < 0) throw nb::python_error();
            if (!differ) continue;
            // The item of polarity 1 must be the positive end, whichever of the two comes first on
            // the path.
            out.append(positive ? S.connection({p1, p2}) : S.connection({p2, p1}));
        }
    }
    return out;
}

namespace {

nb::object candidates_of(nb::handle self, PyObject *path, bool native_find) {
    if (native_find) return find_connections(self, path);
    return check(PyObject_CallMethodOneArg(self.ptr(), S.names.find_connections, path));
}

bool on_path(PyObject *pos, PyObject *path) {
    int r = PySequence_Contains(path, pos);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

}  // namespace

nb::object search_level(nb::handle self, nb::handle tree, nb::handle remaining, nb::handle conns, nb::handle subst) {
    check(morvane::check_list(remaining.ptr(), "remaining_paths"));
    check(morvane::check_list(conns.ptr(), "current_connections"));
    // Each level of the search nests another call, so a deep branch has to end in a Python
    // exception before the stack runs out.
    morvane::StackGuard guard(" in the mating search");
    if (!guard) throw nb::python_error();
    bool native_find = is_native(self, S.names.find_connections, S.native_find);
    nb::object paths = as_list(remaining.ptr());
    nb::object cs = as_list(conns.ptr());
    std::vector<nb::object> unclosed;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths.ptr()); ++i) {
        tick();
        PyObject *path = PyList_GET_ITEM(paths.ptr(), i);
        bool closed = false;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(cs.ptr()) && !closed; ++k) {
            tick();
            PyObject *c = PyList_GET_ITEM(cs.ptr(), k);
            closed = on_path(getattr(c, S.names.positive).ptr(), path) && on_path(getattr(c, S.names.negative).ptr(), path);
        }
        if (!closed) unclosed.push_back(nb::borrow(path));
    }
    // With no open path left, the connections count as a proof only if the substitution is
    // admissible for this tree. An empty list of remaining paths also ends here.
    if (unclosed.empty()) {
        int ok = S.px->is_admissible(tree.ptr(), subst.ptr());
        if (ok < 0) throw nb::python_error();
        return ok ? nb::object(nb::make_tuple(conns, subst)) : nb::none();
    }
    std::vector<std::pair<Py_ssize_t, std::size_t>> keyed;
    for (std::size_t i = 0; i < unclosed.size(); ++i) {
        tick();
        Py_ssize_t n = PyObject_Length(candidates_of(self, unclosed[i].ptr(), native_find).ptr());
        if (n < 0) throw nb::python_error();
        keyed.emplace_back(n, i);
    }
    // Fewest candidates first keeps the branching small, and ties keep their path order: counts 3,
    // 1, 1 give the second path, then the third, then the first. A path with no candidates comes
    // to the front and fails the level at once.
    std::stable_sort(keyed.begin(), keyed.end(), [](auto &a, auto &b) { return a.first < b.first; });
    nb::object rest = check(PyList_New(0));
    for (std::size_t i = 1; i < keyed.size(); ++i) check(PyList_Append(rest.ptr(), unclosed[keyed[i].second].ptr()) == 0);
    // Only the counts were kept above, so the chosen path has its candidates listed again here.
    nb::object cands = as_list(candidates_of(self, unclosed[keyed[0].second].ptr(), native_find).ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cands.ptr()); ++i) {
        tick();
        PyObject *conn = PyList_GET_ITEM(cands.ptr(), i);
        nb::object pp = getattr(getattr(conn, S.names.positive).ptr(), S.names.prefix);
        nb::object np = getattr(getattr(conn, S.names.negative).ptr(), S.names.prefix);
        nb::object unifs = check(S.px->unify_prefixes(pp.ptr(), np.ptr(), subst.ptr()));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(unifs.ptr()); ++j) {
            PyObject *u = PyList_GET_ITEM(unifs.ptr(), j);
            int ok = S.px->is_admissible(tree.ptr(), u);
            if (ok < 0) throw nb::python_error();
            if (!ok) continue;
            // The extended list is a copy: appending to conns itself would leave a failed
            // connection in place for the next attempt.
            nb::object more = check(PySequence_List(conns.ptr()));
            check(PyList_Append(more.ptr(), conn) == 0);
            PyObject *args[] = {self.ptr(), tree.ptr(), rest.ptr(), more.ptr(), u};
            nb::object found = check(PyObject_VectorcallMethod(S.names.search_mating, args,
                                                               1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_search));
            if (!found.is_none()) return found;
        }
    }
    return nb::none();
}
}  // namespace morvane::tessar_module
