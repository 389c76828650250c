/*
 * Defines the one State object that the binding's files share.
 */
#include "bindings/constructive/matrix/state.hpp"

namespace morvane::matrix_module {

State S;

}  // namespace morvane::matrix_module
