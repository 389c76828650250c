// The measures and renderings of sequents, proof nodes and proof trees.
#pragma once

#include <nanobind/nanobind.h>

namespace morvane::tornel {

namespace nb = nanobind;

nb::object sequent_to_string(nb::handle self, nb::handle notation);
nb::object sequent_str(nb::handle self);
nb::object node_to_dict(nb::handle self);

// TornelProofTree: its root, and the measures and renderings of the tree
// below a node.
nb::object tree_root(nb::handle tree);
long long tree_depth(nb::handle node);
long long tree_size(nb::handle node);
bool tree_valid(nb::handle node);
nb::object tree_to_ascii(nb::handle tree);
nb::object tree_to_latex(nb::handle tree);
nb::object tree_to_dict(nb::handle tree);

}  // namespace morvane::tornel
