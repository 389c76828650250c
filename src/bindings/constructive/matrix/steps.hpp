// FormulaTree's construction: natively for the class as defined, and step
// by step through its own methods (`_decompose`, `_next_variable`, ...)
// for a subclass or a tree whose methods were replaced, so it sees every
// step.
#pragma once

#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

void tree_init(nb::handle self, nb::handle target, nb::handle premises, nb::handle multiplicity);
nb::object tree_next_id(nb::handle self);
// The next constant or variable of the tree, added to its tree order.
nb::object new_symbol(nb::handle self, PyObject *counter, bool variable);
void tree_add_tree_symbol(nb::handle self, nb::handle sym);
void tree_add_order_edge(nb::handle self, nb::handle parent, nb::handle child);
nb::object tree_decompose(nb::handle self, nb::handle f, nb::handle polarity, nb::handle prefix, nb::handle parent);
// Whether FormulaTree's construction and get_paths are still the module's own.
bool api_own_protocol();

}  // namespace morvane::matrix_module
