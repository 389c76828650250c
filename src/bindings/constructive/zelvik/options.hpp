// The tuning limits of morvane.constructive.zelvik, in one table.
#pragma once

#include <cstdint>

namespace morvane::zelvik::options {

// Items (worlds, successors, valuation members) that the model's
// operations and renderings go through between two looks for signals
// (each look may also let other threads run).  An item costs a set or
// dictionary operation, so 1024 of them take well under a millisecond.
inline constexpr std::uint32_t kModelTick = 1024;

// Subformula-world pairs that the forcing relation decides between two
// looks for signals.  A pair costs a table lookup and a few calls of the
// formula tests; 65536 of them keep the looks out of the profile and
// Ctrl-C within a few tens of milliseconds.
inline constexpr std::uint32_t kForcingTick = 1u << 16;

}  // namespace morvane::zelvik::options
