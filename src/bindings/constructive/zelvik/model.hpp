// The state of morvane.constructive.zelvik and the model's construction
// and upkeep, on the model's own attributes: `worlds` (a list),
// `relations` and `valuations` (dictionaries from worlds to sets).  The
// attributes are public, so every operation reads them afresh.
//
// Operations reach each other through the model object (`add_relation`
// calls `self.add_world`, `add_valuation` calls `self.accessible_worlds`),
// so a derived class that redefines one sees every call.
//
//   model.cpp    construction, worlds, relation and valuation upkeep
//   forcing.cpp  evaluate: the forcing relation
//   render.cpp   the model's dictionary and text, the World record's texts
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/constructive/common/api.hpp"
#include "kit/names.hpp"
#include "kit/node.hpp"
#include "kit/pycall.hpp"

namespace morvane::zelvik {

namespace nb = nanobind;

#define ZELVIK_NAMES(X)                                                                                    \
    X(worlds, "worlds") X(relations, "relations") X(valuations, "valuations") X(add_world, "add_world")     \
    X(accessible_worlds, "accessible_worlds") X(evaluate, "evaluate") X(name, "name") X(id, "id")          \
    X(closure, "_compute_transitive_closure") X(monotonicity, "_enforce_monotonicity") X(add, "add")
MORVANE_NAMES(Names, ZELVIK_NAMES)

// What the module binds at load time, kept for the life of the process.
struct State {
    const ast::Api *ast = nullptr;
    // The atom tests of morvane.constructive.common.
    const common::Api *common = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    // The method objects of ZelvikModel.evaluate and accessible_worlds.
    PyObject *native_evaluate = nullptr, *native_accessible = nullptr;
    Names names;
};
extern State S;

// Helpers of the module's files.
inline nb::object attr(nb::handle o, PyObject *name) { return py::getattr(o.ptr(), name); }
// One item of a loop over worlds, relations or valuations: now and then
// lets other threads run and looks for signals (raises when a handler did).
void tick();
// The items of an iterable, as a list (a snapshot).
inline nb::object items(nb::handle iterable) { return py::as_list(iterable.ptr()); }

// Construction and upkeep (model.cpp).
void init(nb::handle self, nb::handle worlds, nb::handle relations, nb::handle valuations);
void add_world(nb::handle self, nb::handle world);
void add_relation(nb::handle self, nb::handle source, nb::handle target);
void compute_transitive_closure(nb::handle self);
void enforce_monotonicity(nb::handle self);
void add_valuation(nb::handle self, nb::handle world, nb::handle formula);
bool is_accessible(nb::handle self, nb::handle source, nb::handle target);
nb::object accessible_worlds(nb::handle self, nb::handle world);

}  // namespace morvane::zelvik
