/*
 * Defines the one State and the ticker shared by the binding.
 */
#include "bindings/constructive/resolution/state.hpp"

namespace morvane::resolution_module {

State S;
morvane::Ticker item_ticker{options::kTickItems};

}  // namespace morvane::resolution_module
