// Module state of morvane.prover.engine, shared by its translation units:
// what the module takes from other modules when it is imported, the
// exception classes it defines, and the names it looks up.
#pragma once

#include <Python.h>

#include "kit/names.hpp"
#include "kit/node.hpp"
#include "prover/engine/clauses.hpp"

namespace morvane::engine {

#define ENGINE_NAMES(X)                                                                                 \
    X(signature, "signature") X(config, "config") X(max_steps, "prover_max_steps")                     \
    X(timeout, "prover_timeout_sec")
MORVANE_NAMES(Names, ENGINE_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    PyObject *proof_dag = nullptr, *proof_step = nullptr;  // morvane.prover.proof
    PyObject *engine_error = nullptr, *not_found = nullptr, *saturation = nullptr, *limit = nullptr,
             *unsupported = nullptr;
    PyObject *rule_names[prover::kRules] = {};
    PyObject *second_order[4] = {};  // ForallPred, ExistsPred, ForallFunc, ExistsFunc
    Names names;
};
extern State S;

}  // namespace morvane::engine
