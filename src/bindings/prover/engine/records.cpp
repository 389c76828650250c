#include "bindings/prover/engine/records.hpp"

#include <string>
#include <vector>

#include "bindings/prover/engine/state.hpp"
#include "kit/binding.hpp"
#include "kit/nothrow.hpp"
#include "kit/pycall.hpp"
#include "prover/engine/render.hpp"

namespace morvane::engine {

namespace pv = prover;
using namespace nb::literals;

namespace {

// The name a symbol of the input prints as: its value's str().
std::string symbol_text(store::Bridge &bridge, store::Sym s) {
    PyObject *value = bridge.value(s);
    nb::object str = check(value ? PyObject_Str(value) : PyUnicode_FromString("?"));
    return py::utf8(str, "__str__");
}

}  // namespace

nb::object proof_dag(pv::Prover &prover, store::Bridge &bridge, Budget &budget) {
    const std::vector<pv::ProofStep> steps = pv::refutation(prover);
    pv::ProofText text(prover, budget);
    std::vector<store::Sym> unnamed;
    if (!text.unnamed(steps, unnamed)) return nb::object();
    for (store::Sym s : unnamed) text.name(s, symbol_text(bridge, s));
    // A list first: the budget's polls may let other threads run, and they
    // must never meet a tuple with empty slots.
    nb::object records = check(PyList_New(0));
    std::string clause;
    // The clause texts of a refutation may add up to far more than its
    // clauses took (a clause shortened one literal at a time prints its
    // literals again at every step): their total is watched as it grows.
    TextWatch watch("the text of the refutation");
    std::size_t chars = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const pv::ProofStep &step = steps[i];
        if (!budget.work() || !text.clause(step.clause, clause)) return nb::object();
        chars += clause.size();
        if (!watch.grown(chars)) throw nb::python_error();
        nb::list parents;
        for (std::uint32_t p : step.parents)
            if (p) parents.append(long(p));
        nb::object record = nb::handle(S.proof_step)(long(i + 1), nb::handle(S.rule_names[int(step.rule)]),
                                                     nb::tuple(parents), nb::str(clause.data(), clause.size()));
        check(PyList_Append(records.ptr(), record.ptr()) == 0);
    }
    return nb::handle(S.proof_dag)("steps"_a = check(PyList_AsTuple(records.ptr())), "root"_a = long(steps.size()));
}

}  // namespace morvane::engine
