// morvane.config: the solver configuration handed to the classical engine.
//
// `SolverConfig` is a frozen data class: the engine's default step bound
// and time limit (the engine's table, prover/engine/options.hpp), which a
// call of the engine's `prove` may override.
#include <nanobind/nanobind.h>

#include "kit/nothrow.hpp"
#include "kit/records.hpp"
#include "prover/engine/options.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace records = morvane::records;
namespace options = morvane::prover::options;

NB_MODULE(config, m) {
    morvane::translate_memory_errors();
    m.doc() = "Solver configuration: the bounds of the classical first-order engine.";
    records::DataclassOptions frozen;
    frozen.frozen = true;
    nb::object cls = records::make_dataclass(
        "morvane.config", "SolverConfig",
        "Bounds of the classical engine: `prover_max_steps` given clauses and `prover_timeout_sec` seconds of "
        "search per proof.",
        {{"prover_max_steps", nb::borrow((PyObject *)&PyLong_Type), nb::int_(options::kDefaultMaxSteps)},
         {"prover_timeout_sec", nb::borrow((PyObject *)&PyFloat_Type), nb::float_(options::kDefaultTimeoutSec)}},
        nb::dict(), frozen);
    m.attr("SolverConfig") = cls;
    nb::list all;
    all.append("SolverConfig");
    m.attr("__all__") = all;
}
