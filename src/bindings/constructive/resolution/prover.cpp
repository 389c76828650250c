/*
 * Runs the provers behind the Python classes and functions: prefixed search at rising
 * multiplicities, and the facade that chooses between it and the relational translation. The free
 * functions check their arguments, construct the prover class found under its name and call its
 * `prove`, so clamping of bounds happens in the constructors. prefixed_prove either stays native
 * for all multiplicities or makes Python clauses and calls `_search_refutation` on the object.
 */
#include "bindings/constructive/resolution/prover.hpp"

#include "bindings/constructive/resolution/clausify.hpp"
#include "bindings/constructive/resolution/derivation.hpp"
#include "bindings/constructive/resolution/steps.hpp"

namespace morvane::resolution_module {

nb::object search_refutation(nb::handle self, nb::handle target, nb::handle premises, nb::handle initial_clauses,
                             nb::handle tree, nb::handle multiplicity) {
    (void)self;
    // Arguments are checked before any search starts; when several are wrong, the multiplicity is
    // reported first.
    nb::object mult = int_value(multiplicity.ptr(), "multiplicity");
    check_type(premises.ptr(), &PyTuple_Type, "premises", "tuple", false);
    check_type(initial_clauses.ptr(), &PyList_Type, "initial_clauses", "list", false);
    nb::object clauses = as_list(initial_clauses.ptr());
    if (natives_in_place()) {
        Prepared pr;
        prepare_from_python(pr, clauses.ptr(), tree.ptr());
        // The budget gets a signal poll and no step count, so the prover's max_steps does not
        // limit this search.
        morvane::Budget budget(morvane::signal_poll());
        rs::Search search(pr.problem, budget);
        // run_search raises for outcomes other than Proved and Failed, so past this line the
        // problem is proved.
        if (run_search(search) == morvane::Outcome::Failed) return nb::none();
        return build_result(pr, search, target.ptr(), premises.ptr(), clauses.ptr(), mult.ptr());
    }
    // Step by step over the Python objects.
    nb::object outcome = step_search(tree, clauses.ptr());
    if (outcome.is_none()) return outcome;
    nb::object parts = as_list(outcome.ptr());
    nb::object all = check(PyList_AsTuple(PyList_GET_ITEM(parts.ptr(), 0)));
    // The outcome holds the steps, the id of the empty clause and the substitution, in that order;
    // the values here follow the field order of the result class.
    return S.result({Py_True, target.ptr(), premises.ptr(), all.ptr(), PyList_GET_ITEM(parts.ptr(), 1),
                     PyList_GET_ITEM(parts.ptr(), 2), mult.ptr()});
}

nb::object prefixed_prove(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object goal = call1(loaded(S.names.normalize_formula), target.ptr());
    nb::object hyp_tuple = check(PyList_AsTuple(normalized_list(premises).ptr()));
    long long bound = int_arg(getattr(self.ptr(), S.names.max_multiplicity).ptr(), "max_multiplicity");
    // Decided once, before the loop, so all multiplicities of one call go the same way.
    const bool native = is_native_search(self) && natives_in_place();
    mx::FormulasOwner formulas{S.mx};
    if (native && bound >= 1) {
        nb::object premise_list = as_list(hyp_tuple.ptr());
        // Read once and reused for each multiplicity. A bound below 1, possible if the attribute
        // was assigned after construction, skips this, and the call returns None.
        formulas.f = S.mx->read(goal.ptr(), premise_list.ptr(), true);
        if (!formulas.f) throw nb::python_error();
    }
    // With a bound of 3 this tries 1, 2 and 3 and stops at the first proof, so the result carries
    // the smallest multiplicity that succeeded.
    for (long long m = 1; m <= bound; ++m) {
        // The bound may be far beyond what a search can reach.
        check(morvane::pause_ok());
        if (native) {
            nb::object r = engine_prove(*formulas.f, goal.ptr(), hyp_tuple.ptr(), m);
            if (!r.is_none()) return r;
            continue;
        }
        nb::object mult = new_int(m);
        nb::object made = clausify_prefixed(goal, hyp_tuple, mult);
        nb::object clauses = nb::borrow(PyTuple_GET_ITEM(made.ptr(), 0));
        // Without clauses there is nothing to refute, and the next multiplicity is tried.
        if (!is_true(clauses)) continue;
        nb::object r = vmethod(self, S.names.search_refutation,
                               {goal.ptr(), hyp_tuple.ptr(), clauses.ptr(), PyTuple_GET_ITEM(made.ptr(), 1), mult.ptr()},
                               S.kw_search);
        if (!r.is_none()) return r;
    }
    return nb::none();
}

void prefixed_init(nb::handle self, nb::handle max_multiplicity, nb::handle max_steps) {
    // Both values are converted before either is stored, so a bad second argument leaves no
    // half-set prover.
    nb::object m = int_value(max_multiplicity.ptr(), "max_multiplicity", 1);
    nb::object s = int_value(max_steps.ptr(), "max_steps", 1);
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, m.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, s.ptr()) == 0);
}

namespace {

// Looks the class up by name for each call instead of holding on to the one made at import.
nb::object own(const char *name) { return loaded(morvane::intern(name)); }

nb::object run_prefixed(nb::handle target, nb::handle premises, PyObject *max_multiplicity, PyObject *max_steps) {
    nb::object prover = vcall(own("PrefixedResolutionProver"), {max_multiplicity, max_steps}, S.kw_prefixed);
    return vmethod(prover, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove);
}

nb::object run_translation(nb::handle target, nb::handle premises, PyObject *max_steps, PyObject *timeout) {
    nb::object prover = vcall(own("TranslationResolutionProver"), {max_steps, timeout}, S.kw_translation);
    return vmethod(prover, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove);
}

}  // namespace

void facade_init(nb::handle self, nb::handle method_name, nb::handle max_multiplicity, nb::handle max_steps,
                 nb::handle timeout_sec) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity", 1);
    nb::object ms = int_value(max_steps.ptr(), "max_steps", 1);
    double timeout = float_arg(timeout_sec.ptr());
    check_type(method_name.ptr(), &PyUnicode_Type, "method", "str", false);
    check(PyObject_SetAttr(self.ptr(), S.names.method, call_method(method_name, S.names.lower).ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_multiplicity, mm.ptr()) == 0);
    check(PyObject_SetAttr(self.ptr(), S.names.max_steps, ms.ptr()) == 0);
    // Written so that anything not above 0.1 becomes 0.1: 0.05 and negative values, and also NaN,
    // whose comparison is false.
    check(PyObject_SetAttr(self.ptr(), S.names.timeout_sec, nb::float_(timeout > 0.1 ? timeout : 0.1).ptr()) == 0);
}

namespace {

// Exact comparison with the attribute as it is now; "AUTO" assigned after construction is not
// lowered and matches nothing.
bool method_is(nb::handle self, const char *name) {
    nb::object m = getattr(self.ptr(), S.names.method);
    return equal(m.ptr(), nb::str(name).ptr());
}

}  // namespace

nb::object facade_prove(nb::handle self, nb::handle target, nb::handle premises) {
    auto prefixed = [&] {
        return run_prefixed(target, premises, getattr(self.ptr(), S.names.max_multiplicity).ptr(),
                            getattr(self.ptr(), S.names.max_steps).ptr());
    };
    auto translation = [&] {
        return run_translation(target, premises, getattr(self.ptr(), S.names.max_steps).ptr(),
                               getattr(self.ptr(), S.names.timeout_sec).ptr());
    };
    if (method_is(self, "prefixed")) return prefixed();
    if (method_is(self, "translation")) return translation();
    if (method_is(self, "auto")) {
        // Only None leads on to the translation; an exception from the prefixed prover ends the
        // call.
        nb::object r = prefixed();
        if (!r.is_none()) return r;
        return translation();
    }
    // Converted first because %U needs a str object, and the attribute may have been set to
    // something else.
    nb::object m = str_of(getattr(self.ptr(), S.names.method).ptr());
    PyErr_Format(PyExc_ValueError, "Unknown constructive resolution method: %U", m.ptr());
    throw nb::python_error();
}

nb::object prove_prefixed_resolution(nb::handle formula, nb::handle premises, nb::handle max_multiplicity,
                                     nb::handle max_steps) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity");
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    return run_prefixed(formula, premises, mm.ptr(), ms.ptr());
}

nb::object prove_translation_resolution(nb::handle formula, nb::handle premises, nb::handle max_steps,
                                        nb::handle timeout_sec) {
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    nb::object timeout = nb::float_(float_arg(timeout_sec.ptr()));
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    return run_translation(formula, premises, ms.ptr(), timeout.ptr());
}

nb::object prove_resolution(nb::handle formula, nb::handle premises, nb::handle method_name,
                            nb::handle max_multiplicity, nb::handle max_steps, nb::handle timeout_sec) {
    nb::object mm = int_value(max_multiplicity.ptr(), "max_multiplicity");
    nb::object ms = int_value(max_steps.ptr(), "max_steps");
    nb::object timeout = nb::float_(float_arg(timeout_sec.ptr()));
    check_type(premises.ptr(), &PyList_Type, "premises", "list", true);
    check_type(method_name.ptr(), &PyUnicode_Type, "method", "str", false);
    nb::object facade = vcall(own("ConstructiveResolutionProver"), {method_name.ptr(), mm.ptr(), ms.ptr(), timeout.ptr()},
                              S.kw_facade);
    return vmethod(facade, S.names.prove, {formula.ptr(), premises.ptr()}, S.kw_prove);
}

nb::object type_of(PyTypeObject *t) { return nb::borrow((PyObject *)t); }
}  // namespace morvane::resolution_module
