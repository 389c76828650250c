// The state of morvane.constructive.tableau (what the module binds at load
// time, kept for the life of the process) and the helpers its files share.
//
//   render.cpp        signed formulas, nodes, proof trees and results: the
//                     measures and renderings
//   branch_state.cpp  _BranchState: the branch state on Python containers
//   steps.cpp         the prover's protocol step by step on Python objects,
//                     for subclasses that replace a step and for callers that
//                     hand in a state of their own
//   convert.cpp       formulas into the engine's view, and the engine's
//                     tableau, open branch and countermodel back into Python
//                     objects
//   result.cpp        countermodels of branch states, their check, and the
//                     result record
//   prover.cpp        TableauProver: the bounds, the node counter and prove()
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "bindings/constructive/common/api.hpp"
#include "constructive/tableau/formulas.hpp"
#include "kit/node.hpp"
#include "kit/names.hpp"
#include "kit/pycall.hpp"
#include "kit/records.hpp"

namespace morvane::tableau {

namespace nb = nanobind;

#define TABLEAU_NAMES(X)                                                                                           \
    X(worlds, "worlds") X(relations, "relations") X(valuations, "valuations") X(t_formulas, "t_formulas") X(f_formulas, "f_formulas")          \
    X(applied_rules, "applied_rules") X(add_world, "add_world") X(add_relation, "add_relation")                    \
    X(add_t_formula, "add_t_formula") X(add_f_formula, "add_f_formula") X(copy, "copy") X(id, "id")                \
    X(name, "name") X(sign, "sign") X(formula, "formula") X(world, "world") X(signed_formula, "signed_formula")    \
    X(rule, "rule") X(children, "children") X(is_closed, "is_closed") X(clash_details, "clash_details")            \
    X(root, "root") X(to_string, "to_string") X(to_dict, "to_dict") X(value, "value") X(max_depth, "max_depth")    \
    X(max_worlds, "max_worlds") X(node_counter, "_node_counter") X(next_node_id, "_next_node_id")                  \
    X(check_clash, "_check_clash") X(extract, "_extract_countermodel") X(expand, "_expand_branch")                 \
    X(prove, "prove") X(is_valid, "is_valid") X(countermodel, "countermodel") X(tree, "tree") X(target, "target")  \
    X(premises, "premises") X(evaluate, "evaluate") X(add_valuation, "add_valuation") X(latex, "latex")            \
    X(get_size, "get_size") X(get_depth, "get_depth") X(model_class, "ZelvikModel") X(init, "__init__")            \
    X(closure, "_compute_transitive_closure") X(monotonicity, "_enforce_monotonicity")                             \
    X(accessible_worlds, "accessible_worlds") X(state, "state") X(node, "node") X(depth, "depth")
MORVANE_NAMES(Names, TABLEAU_NAMES)

// The methods of ZelvikModel the prover's countermodel goes through.
enum ModelMethod { M_INIT, M_ADD_WORLD, M_ADD_RELATION, M_CLOSURE, M_MONOTONICITY, M_ADD_VALUATION, M_ACCESSIBLE,
                   M_EVALUATE, N_MODEL_METHODS };

struct State {
    const ast::Api *ast = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    // The atom tests of morvane.constructive.common.
    const common::Api *common = nullptr;
    PyObject *falsum = nullptr;
    PyObject *module_dict = nullptr;  // this module's namespace (ZelvikModel is looked up there)
    PyObject *sign_true = nullptr, *sign_false = nullptr;
    PyObject *world_cls = nullptr, *model_cls = nullptr;
    PyObject *signed_formula_cls = nullptr, *node_cls = nullptr, *tree_cls = nullptr, *result_cls = nullptr,
             *state_cls = nullptr, *prover_cls = nullptr;
    records::Maker world, signed_formula, node, result, state;
    // The method objects of TableauProver, SignedFormula and TableauNode,
    // and ZelvikModel's as the module found them.
    PyObject *native_expand = nullptr, *native_check_clash = nullptr, *native_next_id = nullptr,
             *native_extract = nullptr;
    PyObject *sf_to_string = nullptr, *node_to_string = nullptr, *node_to_dict = nullptr;
    PyObject *model_methods[N_MODEL_METHODS] = {};
    PyObject *tags[N_PHASES] = {};  // "T_And", "F_Or", ...
    PyObject *kw_notation = nullptr, *kw_root = nullptr, *kw_prove = nullptr, *kw_expand = nullptr,
             *kw_bounds = nullptr;
    Names names;
};
extern State S;

// ---------------------------------------------------------------------------
// Helpers of the module's files (objects.cpp)

inline nb::object attr(nb::handle o, PyObject *name) { return py::getattr(o.ptr(), name); }
void set_attr(nb::handle o, PyObject *name, nb::handle value);
// self.name(*args) (kit/pycall.hpp), after a tick.
nb::object call_method(nb::handle self, PyObject *name, std::initializer_list<PyObject *> args,
                       PyObject *kwnames = nullptr);
using py::contains;  // item in container
using py::is_true;   // bool(o)
using common::holds;  // an atom test of the common module
// One item of a loop over a state, a model or a tree: now and then lets
// other threads run and looks for signals (raises when a handler did).
// call_method and lookup tick by themselves.
void tick();
// mapping[key], or an invalid object when the key is missing.
nb::object lookup(nb::handle mapping, nb::handle key);
// The members of a container in order (kit/ordered.hpp), as a list.
nb::object members(nb::handle container);
// World(id=n, name="w<n>").
nb::object new_world(std::size_t n);
// A new node: TableauNode(id=..., signed_formula=SignedFormula(sign, formula, world), rule=..., world=...).
nb::object new_node(nb::handle id, nb::handle sign, nb::handle formula, nb::handle formula_world, nb::handle rule,
                    nb::handle world);
// A new, empty _BranchState.
nb::object new_state();

}  // namespace morvane::tableau
