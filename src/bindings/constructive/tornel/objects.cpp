#include "bindings/constructive/tornel/objects.hpp"

#include "kit/guard.hpp"
#include "kit/poll.hpp"

namespace nb = nanobind;

namespace morvane::tornel {

State S;

void stack_check() { check(check_stack()); }

// Walks over proofs and sequents made by the caller, and loops over their
// formulas, tick once a node: proofs share subproofs and are walked as
// trees, so a walk may be far longer than the proof has objects.
static Ticker walk_ticker{options::kWalkTick};
void tick() { check(walk_ticker.tick()); }

void enter_node() {
    stack_check();
    tick();
}

nb::object new_sequent(PyObject *ants, PyObject *goal) { return S.sequent({ants, goal}); }

nb::object new_node(PyObject *seq, PyObject *rule, PyObject *premises) { return S.node({seq, rule, premises}); }

void sequent_post_init(nb::handle self) {
    nb::object ants = getattr(self, S.names.antecedents);
    if (PyTuple_Check(ants.ptr())) return;
    nb::object t = check(PySequence_Tuple(ants.ptr()));
    if (PyObject_GenericSetAttr(self.ptr(), S.names.antecedents, t.ptr()) < 0) throw nb::python_error();
}

}  // namespace morvane::tornel
