/*
 * Tries multiplicity 1, 2, 3 and so on up to the prover's max_multiplicity and returns the first
 * proof found, or None once the bound is passed. While both search methods are still native, the
 * formulas are read into the engine once and engine_prove handles each level. Otherwise each level
 * gets a new Python formula tree, whose paths go to the prover's own search method. The bound is
 * read from the object at each call, so changing the attribute after prover_init takes effect on
 * the next prove.
 */
#include "bindings/constructive/tessar/prover.hpp"

#include <climits>

#include "bindings/constructive/tessar/search.hpp"
#include "bindings/constructive/tessar/steps.hpp"

namespace morvane::tessar_module {

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check(morvane::check_list(premises.ptr(), "premises", true));
    // Replacing either method is enough to leave the engine route, because the engine calls
    // neither of them and the override would go unnoticed.
    bool native = is_native(self, S.names.search_mating, S.native_search) &&
                  is_native(self, S.names.find_connections, S.native_find) && S.mx->own_protocol();
    if (native) {
        // The formulas are normalised once: the trees of all multiplicities
        // are built from the same view, and normalising them again would
        // give equal formulas.
        mx::FormulasOwner f{S.mx, S.mx->read(target.ptr(), premises.ptr(), true)};
        if (!f.f) throw nb::python_error();
        long long bound;
        check(morvane::int_param(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity", LLONG_MIN,
                                 &bound));
        // A bound of 0 or less runs no round, so the answer is None.
        for (long long mult = 1; mult <= bound; ++mult) {
            // The bound may be far beyond what a search can reach.
            check(morvane::pause_ok());
            nb::object r = engine_prove(*f.f, mult);
            if (!r.is_none()) return r;
        }
        return nb::none();
    }
    nb::object goal = check(PyObject_CallOneArg(S.normalize, target.ptr()));
    nb::list ants;
    if (!premises.is_none()) {
        nb::object items = as_list(premises.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            ants.append(check(PyObject_CallOneArg(S.normalize, PyList_GET_ITEM(items.ptr(), i))));
        }
    }
    long long bound;
    check(morvane::int_param(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity", LLONG_MIN, &bound));
    for (long long mult = 1; mult <= bound; ++mult) {
        check(morvane::pause_ok());
        nb::object m = new_int(mult);
        PyObject *args[] = {goal.ptr(), ants.ptr(), m.ptr()};
        nb::object tree = check(PyObject_Vectorcall(S.mx->tree_cls, args, 0, S.kw_tree));
        nb::object paths = check(PyObject_CallMethodNoArgs(tree.ptr(), S.names.get_paths));
        if (!is_true(paths)) continue;
        nb::object empty = check(PyList_New(0));
        // Each multiplicity starts with no connections and an empty substitution; nothing is
        // carried over from a level that failed.
        nb::object start = check(S.px->new_subst(check(PyDict_New()).ptr()));
        PyObject *sargs[] = {self.ptr(), tree.ptr(), paths.ptr(), empty.ptr(), start.ptr()};
        // The count is 1 because only self is positional: the other four values are matched to the
        // names in kw_search, in that order.
        nb::object mating = check(PyObject_VectorcallMethod(S.names.search_mating, sargs,
                                                            1 | PY_VECTORCALL_ARGUMENTS_OFFSET, S.kw_search));
        if (mating.is_none()) continue;
        auto [found, subst] = morvane::py::pair(mating.ptr());  // connections, substitution = mating
        nb::object conns = check(PySequence_Tuple(found.ptr()));
        return S.result({Py_True, tree.ptr(), conns.ptr(), subst.ptr(), m.ptr()});
    }
    return nb::none();
}

void prover_init(nb::handle self, nb::handle bound) {
    nb::object m = check(morvane::int_number(bound.ptr(), "max_multiplicity", 1));
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, m.ptr()) == 0);
}
}  // namespace morvane::tessar_module
