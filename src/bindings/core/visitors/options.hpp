// The tuning limits of morvane.core.visitors, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::visitors::options {

// `visit` through the dispatch table looks for signals (Ctrl-C) and lets
// other threads run every this many calls: a walk over a large tree may go
// node by node through it and run no interpreted code in between.
inline constexpr std::uint32_t kVisitPollEvery = 4096;

// Frames the native free-variable walks set aside before they start: enough
// for the nesting of ordinary formulas, so that they rarely grow.
inline constexpr std::size_t kWalkStackReserve = 32;

// The printer's handlers check that a text made of their parts fits in
// memory before they join them; this bounds the characters a form adds
// around its parts (the longest, a second-order quantifier's prefix form,
// adds fewer than thirty).
inline constexpr double kFormCharacters = 64;

// SubstitutionTransformer's walk keeps the free variables of each node it
// asks about (the bodies of the quantifiers that rename), one set shared
// along a chain where nothing changes.  Where the sets differ at every level
// they would grow with the square of the depth: past this many members in
// all (plus four a node) it asks each body anew instead.
inline constexpr std::size_t kFreeSetEntries = std::size_t(1) << 20;

// What one node of a substituted formula takes, the object and its share of
// the walk's tables: SubstitutionTransformer's walk refuses a result whose
// nodes, doubled, would not fit in memory.
inline constexpr double kBytesPerResultNode = 256;

}  // namespace morvane::visitors::options
