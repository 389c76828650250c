// The state of morvane.constructive.tornel (what the module binds at load
// time, kept for the life of the process) and the helpers its files share.
//
//   render.cpp   sequents', nodes' and proof trees' measures and renderings
//   convert.cpp  formulas into the engine's store, and the engine's proof
//                back into sequents and proof nodes
//   steps.cpp    the search step by step on Python objects, for a prover
//                whose `_search` was replaced
//   prover.cpp   TornelProver: prove(), the whole search in the engine
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

#include "bindings/constructive/common/api.hpp"
#include "constructive/tornel/engine.hpp"
#include "kit/node.hpp"
#include "kit/names.hpp"
#include "kit/pycall.hpp"
#include "kit/records.hpp"

namespace morvane::tornel {

namespace nb = nanobind;

#define TORNEL_NAMES(X)                                                                              \
    X(antecedents, "antecedents") X(succedent, "succedent") X(sequent, "sequent") X(rule, "rule")   \
    X(premises, "premises") X(to_string, "to_string") X(to_dict, "to_dict") X(to_ascii, "to_ascii") \
    X(search, "_search") X(prove, "prove") X(latex, "latex") X(root, "root")
MORVANE_NAMES(Names, TORNEL_NAMES)

// What the module binds at load time, kept for the life of the process.
struct State {
    const ast::Api *ast = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    // The atom tests and the normal form of morvane.constructive.common.
    const common::Api *common = nullptr;
    records::Maker sequent, node;  // Sequent, TornelProofNode
    PyObject *tree_cls = nullptr;
    PyObject *native_search = nullptr;  // the method object of TornelProver._search
    PyObject *labels[N_RULES] = {};
    Names names;
    PyObject *kw_notation = nullptr, *kw_tree = nullptr, *kw_prove = nullptr;  // keyword-name tuples
};
extern State S;

using common::holds;

inline nb::object getattr(nb::handle o, PyObject *name) { return py::getattr(o.ptr(), name); }

// Calls `callable` with positional `args` followed by the keyword arguments
// named in `kwnames` (whose values end `args`).
template <std::size_t N>
nb::object call(PyObject *callable, PyObject *const (&args)[N], PyObject *kwnames = nullptr) {
    std::size_t nkw = kwnames ? std::size_t(PyTuple_GET_SIZE(kwnames)) : 0;
    return check(PyObject_Vectorcall(callable, args, N - nkw, kwnames));
}

inline nb::object call_method(nb::handle self, PyObject *name) {
    return check(PyObject_CallMethodNoArgs(self.ptr(), name));
}

void stack_check();
// A tick of the walks over the caller's proofs, sequents and formulas.
void tick();
// Every walk over proof nodes enters a node here.
void enter_node();

nb::object new_sequent(PyObject *ants, PyObject *goal);
nb::object new_node(PyObject *seq, PyObject *rule, PyObject *premises);

// Sequent.__post_init__: the antecedents as a tuple.
void sequent_post_init(nb::handle self);

}  // namespace morvane::tornel
