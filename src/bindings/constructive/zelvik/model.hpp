// The operations of possible-worlds models (morvane.constructive.zelvik) on
// the model's own attributes: `worlds` (a list), `relations` and
// `valuations` (dictionaries from worlds to sets).  The attributes are
// public, so every operation reads them afresh.
//
// Operations reach each other through the model object (`add_relation`
// calls `self.add_world`, `evaluate` calls `self.evaluate` and
// `self.accessible_worlds`), so a derived class that redefines one sees
// every call.  When neither `evaluate` nor `accessible_worlds` was replaced,
// `evaluate` decides the whole formula at once and remembers what it decided
// for each subformula and world, instead of evaluating a subformula afresh
// at every successor.
#pragma once

#include <nanobind/nanobind.h>

#include "kit/node.hpp"
#include "kit/names.hpp"

namespace morvane::zelvik {

namespace nb = nanobind;

#define ZELVIK_NAMES(X)                                                                                    \
    X(worlds, "worlds") X(relations, "relations") X(valuations, "valuations") X(add_world, "add_world")     \
    X(accessible_worlds, "accessible_worlds") X(evaluate, "evaluate") X(name, "name") X(id, "id")          \
    X(closure, "_compute_transitive_closure") X(monotonicity, "_enforce_monotonicity") X(add, "add")
MORVANE_NAMES(Names, ZELVIK_NAMES)

struct State {
    const ast::Api *ast = nullptr;
    PyObject *is_falsum = nullptr, *is_verum = nullptr, *is_atomic = nullptr;
    PyObject *printer = nullptr;  // morvane.core.parser.to_string
    // The method objects of ZelvikModel.evaluate and accessible_worlds.
    PyObject *native_evaluate = nullptr, *native_accessible = nullptr;
    Names names;
};
extern State S;

void init(nb::handle self, nb::handle worlds, nb::handle relations, nb::handle valuations);
void add_world(nb::handle self, nb::handle world);
void add_relation(nb::handle self, nb::handle source, nb::handle target);
void compute_transitive_closure(nb::handle self);
void enforce_monotonicity(nb::handle self);
void add_valuation(nb::handle self, nb::handle world, nb::handle formula);
bool is_accessible(nb::handle self, nb::handle source, nb::handle target);
nb::object accessible_worlds(nb::handle self, nb::handle world);
nb::object evaluate(nb::handle self, nb::handle formula, nb::handle world);
nb::object to_dict(nb::handle self);
nb::object to_string(nb::handle self);

// The World record's text forms.
nb::object world_str(nb::handle self);
nb::object world_repr(nb::handle self);

}  // namespace morvane::zelvik
