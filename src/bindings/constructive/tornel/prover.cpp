#include "bindings/constructive/tornel/prover.hpp"

#include "bindings/constructive/tornel/convert.hpp"
#include "kit/gc.hpp"
#include "kit/memory.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"

namespace nb = nanobind;

namespace morvane::tornel {

nb::object engine_search(nb::handle seq) {
    Interner in;
    Interned s = intern_sequent(in, seq);
    morvane::Budget budget(morvane::signal_poll());
    Search search(in.table, budget);
    Outcome outcome;
    {
        // The engine touches no Python object: other threads may run
        // meanwhile; the budget's poll takes the lock back to look for signals.
        morvane::Unlocked unlocked;
        outcome = search.run(s.ants, s.goal);
    }
    switch (outcome) {
        case Outcome::Proved: {
            // The proof's objects form no cycles: a collection pass over
            // them while they are made would only cost time.
            morvane::GcPause pause;
            return proof_nodes(in, search, seq, s);
        }
        case Outcome::Failed: return nb::none();
        case Outcome::OutOfMemory:
            morvane::raise_does_not_fit("the state of the sequent search");
            throw nb::python_error();
        default:
            morvane::raise_for(outcome, " in the sequent search");
            throw nb::python_error();
    }
}

bool uses_native_search(nb::handle self) { return py::uses_native(self, S.names.search, S.native_search); }

nb::object call_search(nb::handle self, nb::handle seq) {
    return check(PyObject_CallMethodOneArg(self.ptr(), S.names.search, seq.ptr()));
}

void check_premises(nb::handle premises) { check(morvane::check_list(premises.ptr(), "premises", true)); }

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    nb::object goal = check(S.common->normalize(target.ptr()));
    nb::list ants;
    if (!premises.is_none()) {
        // Iterate over a copy: normalisation runs no caller code, but a
        // premise list never changes under us either way.
        nb::object items = check(PySequence_List(premises.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            tick();
            ants.append(check(S.common->normalize(PyList_GET_ITEM(items.ptr(), i))));
        }
    }
    nb::object seq = new_sequent(check(PyList_AsTuple(ants.ptr())).ptr(), goal.ptr());
    nb::object node = (!self.ptr() || uses_native_search(self)) ? engine_search(seq) : call_search(self, seq);
    if (node.is_none()) return node;
    return call(S.tree_cls, {node.ptr()}, S.kw_tree);
}

bool is_provable(nb::handle self, nb::handle target, nb::handle premises) {
    check_premises(premises);
    nb::object r = call(getattr(self, S.names.prove).ptr(), {target.ptr(), premises.ptr()}, S.kw_prove);
    return !r.is_none();
}

}  // namespace morvane::tornel
