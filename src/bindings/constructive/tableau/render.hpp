// The measures and renderings of SignedFormula, TableauNode,
// TableauProofTree and TableauProofResult.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tableau {

namespace nb = nanobind;

// Free functions over borrowed Python handles with the object as first argument, so that they can
// be bound as methods of Python classes. Results come back as owned references, except the plain
// bool of node_is_leaf and tree_init, which returns nothing.
nb::object sf_to_string(nb::handle self, nb::handle notation);
nb::object sf_str(nb::handle self);
bool node_is_leaf(nb::handle self);
nb::object node_to_dict(nb::handle self);
nb::object node_to_string(nb::handle self, nb::handle prefix, nb::handle is_last);
nb::object node_str(nb::handle self);
void tree_init(nb::handle self, nb::handle root);
nb::object tree_is_closed(nb::handle self);
nb::object tree_depth(nb::handle self);
nb::object tree_size(nb::handle self);
nb::object tree_to_dict(nb::handle self);
nb::object tree_to_string(nb::handle self);
nb::object tree_to_latex(nb::handle self);
nb::object result_to_dict(nb::handle self);
nb::object result_to_string(nb::handle self);

}  // namespace morvane::tableau
