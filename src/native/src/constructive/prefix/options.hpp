// The tuning limits of the prefix module, in one place.  Apart from the
// depth bound of unification they change no result: they say how often work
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
// Expansions and bindings one branch of prefix unification may make before
// it counts as endless (a variable bound to a word that holds it): far more
// than any word of a formula tree needs, and the branch then ends with
// RecursionError instead of growing until memory runs out.
inline constexpr std::uint32_t kMaxUnifyDepth = 100000;

}  // namespace morvane::prefix::options
