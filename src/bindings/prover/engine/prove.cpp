#include "bindings/prover/engine/prove.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bindings/prover/engine/records.hpp"
#include "bindings/prover/engine/state.hpp"
#include "kit/binding.hpp"
#include "kit/bridge.hpp"
#include "kit/nothrow.hpp"
#include "kit/poll.hpp"
#include "kit/pyutil.hpp"
#include "prover/engine/options.hpp"
#include "prover/engine/saturate.hpp"

namespace morvane::engine {

namespace pv = prover;

namespace {

// The node kinds by the store's operators, for the message of unsupported input.
const char *const kOpNames[] = {"Variable", "Constant", "FunctionApp", "PredicateApp", "Equality", "Not",
                                "And",      "Or",       "Implies",     "Iff",          "Forall",   "Exists",
                                "ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc"};

[[noreturn]] void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw nb::python_error();
}

// The repr of a float ("0.5", "10.0").
std::string seconds_text(double s) {
    char *text = PyOS_double_to_string(s, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw nb::python_error();
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// A bound given to prove(), else the configuration's, else None.
nb::object setting(nb::handle self, nb::handle given, PyObject *config_name) {
    if (!given.is_none()) return nb::borrow(given);
    nb::object config = check(PyObject_GetAttr(self.ptr(), S.names.config));
    if (config.is_none()) return nb::none();
    PyObject *value = PyObject_GetAttr(config.ptr(), config_name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(value);
}

// The bounds of one call.
struct Bounds {
    long long max_steps = pv::options::kDefaultMaxSteps;
    double timeout = pv::options::kDefaultTimeoutSec;
};

Bounds bounds(nb::handle self, nb::handle max_steps, nb::handle timeout_sec) {
    Bounds b;
    nb::object steps = setting(self, max_steps, S.names.max_steps);
    if (!steps.is_none()) check(int_param(steps.ptr(), "max_steps", 1, &b.max_steps));
    nb::object timeout = setting(self, timeout_sec, S.names.timeout);
    if (!timeout.is_none()) {
        b.timeout = PyFloat_AsDouble(timeout.ptr());
        if (b.timeout == -1.0 && PyErr_Occurred()) throw nb::python_error();
        if (std::isnan(b.timeout)) raise(PyExc_ValueError, "timeout_sec must be a number of seconds, got nan");
        if (b.timeout < 0) b.timeout = 0;
    }
    return b;
}

// Raises what ends a call that the budget stopped: the step bound, the
// time limit, memory, the stack (`where` says what the call was doing), or
// the poll's interrupt.
[[noreturn]] void raise_stopped(const Budget &budget, const Bounds &b, const char *where) {
    if (budget.out_of_steps()) raise(S.limit, "No proof within " + std::to_string(b.max_steps) + " steps.");
    if (budget.outcome() == Outcome::Failed)
        raise(S.limit, "No proof within " + seconds_text(b.timeout) + " seconds.");
    if (budget.outcome() == Outcome::OutOfMemory) raise_does_not_fit("the clause set of the first-order search");
    else raise_for(budget.outcome(), where);
    throw nb::python_error();
}

}  // namespace

nb::object prove(nb::handle self, nb::handle target, nb::handle premises, nb::handle max_steps,
                 nb::handle timeout_sec) {
    const Bounds b = bounds(self, max_steps, timeout_sec);
    // The time limit holds for the whole call: reading the input, the
    // search and the proof.  The steps are the search's given clauses.
    Budget budget(signal_poll(), pv::options::kPollInterval);
    if (std::isfinite(b.timeout)) budget.limit_time(b.timeout);
    // A step of reading that failed: the budget stopped it, or it raised.
    auto failed = [&]() {
        if (budget.stopped()) raise_stopped(budget, b, " in the first-order engine");
        throw nb::python_error();
    };

    std::vector<nb::object> formulas;
    if (!premises.is_none()) {
        nb::object it = check(PyObject_GetIter(premises.ptr()));
        while (PyObject *p = PyIter_Next(it.ptr())) {
            formulas.push_back(nb::steal(p));
            if (!budget.work()) failed();
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
    formulas.push_back(nb::borrow(target));

    store::Store st;
    store::Bridge bridge(S.ast, st, S.second_order, store::Bridge::Options{.by_kind = true});
    bridge.count_against(&budget);
    std::vector<pv::Input> inputs;
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        store::Id id = bridge.intern(formulas[i].ptr());
        if (id == store::kNoId) failed();
        inputs.push_back(pv::Input{id, i + 1 == formulas.size()});
    }
    pv::SpecialSymbols special;
    // Looked up among the input's names, whose equality may raise: each one
    // only while the one before it did not.
    special.bot = bridge.symbol(nb::str("_bot").ptr());
    special.top = special.bot == store::kNoSym ? store::kNoSym : bridge.symbol(nb::str("_top").ptr());
    special.zero = special.top == store::kNoSym ? store::kNoSym : bridge.integer(0);
    if (special.zero == store::kNoSym) throw nb::python_error();

    budget.limit_steps(std::uint64_t(b.max_steps));
    pv::Prover prover(st, special, budget);
    Outcome outcome;
    {
        Unlocked unlocked;
        outcome = prover.run(inputs);
    }
    if (auto op = prover.unsupported()) {
        const int k = int(*op);
        std::string what = k < int(std::size(kOpNames)) ? kOpNames[k] : "a value that is no formula node";
        raise(S.unsupported, "Unsupported input for the first-order engine: " + what);
    }
    if (outcome == Outcome::Proved) {
        nb::object dag = proof_dag(prover, bridge, budget);
        if (!dag.is_valid()) raise_stopped(budget, b, " while printing a proof");
        return dag;
    }
    if (outcome == Outcome::Failed && !budget.stopped())
        raise(S.saturation, "No proof: the clauses saturated after " + std::to_string(prover.steps()) +
                                " steps, so the target does not follow from the premises.");
    raise_stopped(budget, b, " in the first-order engine");
}

}  // namespace morvane::engine
