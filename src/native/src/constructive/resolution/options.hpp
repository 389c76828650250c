// The tuning limits of the resolution provers, in one place.  None of them
// changes what a prover answers: they trade memory for time, or say how
// often work done under the interpreter lock lets other threads run and
// looks at the memory left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::resolution::options {

// The record of failed levels (kit/memo.hpp) may take this many bytes
// before it starts afresh.
inline constexpr std::size_t kMemoBytes = std::size_t(64) << 20;

// Levels with more clauses removed than this are not remembered: their keys
// (the sorted removed clauses) would cost more to build and compare than
// searching them again saves.
inline constexpr std::size_t kMemoClauses = std::size_t(1) << 16;

// Loops over Python objects (formulas, clauses, literals, steps, symbols)
// let other threads run and look for signals once per this many items.
inline constexpr std::uint32_t kTickItems = 1024;

// The Python objects of one initial clause of a derivation (the clause, its
// literal set and order, its initial step), about a kilobyte, and of each
// literal entry: the estimate checked against the memory left before they
// are made.
inline constexpr double kClauseObjectBytes = 1024;
inline constexpr double kEntryObjectBytes = 32;

// The relational translation: a lower bound of the bytes each object it
// makes takes (a node with its caches), which a translation measured in
// advance is checked with ...
inline constexpr double kTranslatedBytes = 64;
// ... and, where it cannot be measured, the number of objects made before
// the memory left is first looked at (then at every doubling).
inline constexpr std::uint64_t kTranslationLook = std::uint64_t(1) << 16;

}  // namespace morvane::resolution::options
