/*
 * Runs a proof search for a Python prover object and packs the answer into a result record.
 * prove() checks the premises, resets the node counter, reads both bounds from the object and then
 * chooses between the engine and prove_by_steps. The engine path interns the formulas, runs the
 * expansion on plain ids, and rebuilds Python objects from the interned table and the expansion,
 * which must both outlive the Builder. is_valid, countermodel and prove_tableau go through the
 * object's own `prove` attribute, so a replaced prove() serves them too. Bounds and counter live
 * as attributes of the object, so prover_init has to run before a proof.
 */
#include "bindings/constructive/tableau/prover.hpp"

#include <new>
#include <vector>

#include "bindings/constructive/tableau/convert.hpp"
#include "bindings/constructive/tableau/objects.hpp"
#include "bindings/constructive/tableau/result.hpp"
#include "bindings/constructive/tableau/steps.hpp"
#include "constructive/tableau/expansion.hpp"
#include "constructive/tableau/options.hpp"
#include "kit/binding.hpp"
#include "kit/override.hpp"
#include "kit/poll.hpp"
#include "kit/pycall.hpp"
#include "kit/pyutil.hpp"

namespace morvane::tableau {

namespace {

void check_premises(nb::handle premises) { check(check_list(premises.ptr(), "premises", true)); }

// The value of an integer bound, clamped to 64 bits; false when it is no int.
bool bound_value(nb::handle v, std::int64_t &out) {
    // A value that is no int is not an error here: no exception is set, and prove() takes the path
    // by steps. A bool passes, being a subclass of int.
    if (!PyLong_Check(v.ptr())) return false;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // -1 is both a legal value and the mark of failure, so only a pending exception tells the two
    // apart. An overflow also returns -1, but without an exception.
    check(!(x == -1 && PyErr_Occurred()));
    // 10**30 sets overflow to 1 and becomes INT64_MAX; -10**30 sets it to -1 and becomes
    // INT64_MIN.
    out = overflow > 0 ? INT64_MAX : overflow < 0 ? INT64_MIN : x;
    return true;
}

// MemoryError naming the tableau of `nodes` nodes.
[[noreturn]] void tableau_does_not_fit(std::size_t nodes) {
    if (nodes == 0)
        raise_does_not_fit("the tableau");
    else
        PyErr_Format(PyExc_MemoryError, "the tableau (%zu nodes) does not fit in memory", nodes);
    // nb::python_error takes over the pending Python error, so the error must be set before this
    // throw.
    throw nb::python_error();
}

// The Python tree of a finished expansion.  The expansion stopped before
// its objects would not fit; memory may still run short meanwhile (other
// threads and processes allocate too), and then the error names the tableau.
nb::object tree_of(Builder &build, nb::handle target, std::size_t nodes) {
    try {
        return build.tree(target);
    } catch (const nb::python_error &e) {
        // Other Python errors pass through unchanged. A MemoryError and a C++ bad_alloc both leave
        // the try block and meet at the call below, so they give the same message.
        if (!e.matches(PyExc_MemoryError)) throw;
    } catch (const std::bad_alloc &) {
    }
    tableau_does_not_fit(nodes);
}

// prove() in the engine.
nb::object prove_in_engine(nb::handle self, nb::handle target, nb::handle premises, Bounds bounds) {
    // The branch state keeps formulas in sets: each must hash, as there.
    for (nb::handle p : premises) check(PyObject_Hash(p.ptr()) != -1 || !PyErr_Occurred());
    // An unhashable formula raises here, before anything is interned or searched.
    check(PyObject_Hash(target.ptr()) != -1 || !PyErr_Occurred());
    Interned in;
    std::vector<Id> ids;
    for (nb::handle p : premises) ids.push_back(in.intern(p));
    const Id goal = in.intern(target);
    // The falsum gets an id even when neither the target nor a premise contains it, since the
    // expansion takes that id as an argument.
    const Id falsum = in.intern(S.falsum);
    Budget budget(signal_poll());
    Expansion ex(in.formulas, budget, bounds, options::kNodeObjectBytes, falsum);
    Outcome outcome;
    {
        // All interning is done by now, and the run gets only ids and engine data. The block ends
        // right after the run, so the lock is held again before an error is raised or a Python
        // object is made.
        Unlocked unlocked;
        outcome = ex.run(ids, goal);
    }
    if (outcome == Outcome::OutOfMemory) tableau_does_not_fit(ex.records().size());
    // Only Proved and Failed go on to a result; all other outcomes leave by an exception.
    if (outcome != Outcome::Proved && outcome != Outcome::Failed) {
        raise_for(outcome, " in the tableau expansion");
        throw nb::python_error();
    }
    Builder build(in, ex);
    nb::object root = tree_of(build, target, ex.records().size());
    // The engine does not touch the counter on the object, so it is set afterwards: 5 records
    // leave it at 5. A run that raises before this line leaves the 0 that prove() stored.
    set_attr(self, S.names.node_counter, nb::int_(ex.records().size()));
    const bool closed = outcome == Outcome::Proved;
    nb::object model = nb::none();
    if (!closed) {
        // Negative means that the lookup failed, zero that the method was replaced, positive that
        // it is still the module's own.
        int native_extract = is_native(self.ptr(), S.names.extract, S.native_extract);
        check(native_extract >= 0);
        // The direct way needs both the extraction method and the model class untouched; otherwise
        // the open branch is first made into a Python state.
        if (native_extract && plain_model_class()) {
            model = build.countermodel(ids, goal);
        } else {
            nb::object state = build.state();
            nb::object candidate = native_extract ? extract_countermodel(self, state)
                                                  : call_method(self, S.names.extract, {state.ptr()});
            nb::object root_world = build.world(0);
            // A candidate counts only when the check confirms that it falsifies the target under
            // the premises at world 0. If it does not, the model stays None beside a false
            // is_valid, which result_to_string reports as an unknown status.
            if (!candidate.is_none() && falsified_by(candidate, target, premises, root_world)) model = candidate;
        }
    }
    return make_result(target, premises, root, nb::bool_(closed), model);
}

}  // namespace

void prover_init(nb::handle self, nb::handle max_depth, nb::handle max_worlds) {
    // Numbers are cut toward zero, and raised to 1.
    nb::object depth = check(int_number(max_depth.ptr(), "max_depth", 1));
    nb::object worlds = check(int_number(max_worlds.ptr(), "max_worlds", 1));
    // Both bounds are converted before the first attribute is set, so a bad max_worlds leaves the
    // object as it was.
    set_attr(self, S.names.max_depth, depth);
    set_attr(self, S.names.max_worlds, worlds);
    set_attr(self, S.names.node_counter, nb::int_(0));
}

nb::object next_node_id(nb::handle self) {
    nb::object one = nb::int_(1);
    // The addition is done on Python numbers, so the counter has no 64-bit limit. It is raised
    // before use: after the reset to 0 the first id is 1.
    nb::object next = check(PyNumber_Add(attr(self, S.names.node_counter).ptr(), one.ptr()));
    set_attr(self, S.names.node_counter, next);
    // Read back from the object, so a subclass that changes the value on assignment gets its own
    // value as the id.
    return attr(self, S.names.node_counter);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    set_attr(self, S.names.node_counter, nb::int_(0));
    // The tuple is a snapshot: a list the caller changes during the proof affects neither the
    // search nor the result. None becomes an empty tuple.
    nb::object tuple = premises.is_none() ? nb::object(nb::tuple()) : check(PySequence_Tuple(premises.ptr()));
    Bounds bounds{};
    bool engine = bound_value(attr(self, S.names.max_depth), bounds.max_depth) &&
                  bound_value(attr(self, S.names.max_worlds), bounds.max_worlds);
    // These are the steps whose work the engine does by itself, so replacing one of them rules the
    // engine out. A replaced _extract_countermodel does not, as prove_in_engine calls it.
    for (auto [name, fn] : {std::pair{S.names.expand, S.native_expand}, {S.names.check_clash, S.native_check_clash},
                            {S.names.next_node_id, S.native_next_id}}) {
        if (!engine) break;
        int native = is_native(self.ptr(), name, fn);
        check(native >= 0);
        engine = native != 0;
    }
    return engine ? prove_in_engine(self, target, tuple, bounds) : prove_by_steps(self, target, tuple);
}

nb::object is_valid(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    // Each call runs a whole proof; nothing is kept for a later call of countermodel() with the
    // same target.
    return attr(call_method(self, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove), S.names.is_valid);
}

nb::object countermodel(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    return attr(call_method(self, S.names.prove, {target.ptr(), premises.ptr()}, S.kw_prove), S.names.countermodel);
}

nb::object prove_tableau(nb::handle formula, nb::handle premises, nb::handle max_depth, nb::handle max_worlds) {
    check_premises(premises);
    PyObject *args[] = {max_depth.ptr(), max_worlds.ptr()};
    // The 0 says that there are no positional arguments: both bounds go by the keyword names in
    // S.kw_bounds.
    nb::object prover = check(PyObject_Vectorcall(S.prover_cls, args, 0, S.kw_bounds));
    return call_method(prover, S.names.prove, {formula.ptr(), premises.ptr()}, S.kw_prove);
}

}  // namespace morvane::tableau
