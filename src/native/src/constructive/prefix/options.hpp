// The tuning limits of the prefix module, in one place.  None of them
// changes a result: they say how often work done under the interpreter lock
// lets other threads run and looks for signals.
#pragma once

#include <cstdint>

namespace morvane::prefix::options {

// Loops over symbols and bindings of Python objects tick once an item and
// let other threads run once per this many (each item is a few attribute
// reads or comparisons).
inline constexpr std::uint32_t kTickItems = 4096;
// Prefix unification on Python words polls its budget (for signals) once per
// this many steps of the enumeration.
inline constexpr std::uint32_t kUnifyPollSteps = 4096;

}  // namespace morvane::prefix::options
