// FormulaTree.get_paths: the positions of a tree read into the engine's
// DAG, the paths counted and listed natively (constructive/matrix/paths.hpp)
// and turned into lists of the positions.
#pragma once

#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

nb::object tree_get_paths(nb::handle self);

}  // namespace morvane::matrix_module
