// The tuning limits of morvane.core.ast, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::ast::options {

// Equality of two trees: pairs of nodes found equal are remembered once
// this many pairs have been compared, so that trees sharing subtrees compare
// in time linear in their size.  Small comparisons (the usual ones) never
// pay for the memo.
inline constexpr std::size_t kEqualityMemoAfter = 4096;

// Equality of two trees looks for signals (Ctrl-C) and lets other threads
// run after this many node pairs: often enough to answer within a fraction
// of a second on any tree, rarely enough not to show in a comparison.
inline constexpr std::uint32_t kEqualityPollEvery = 4096;

// The walks of the module's functions (free and bound variables, canonical
// renumbering) look for signals and let other threads run after this many
// steps: a step may cost a dictionary update and an allocation, so that
// even a slow build answers well within a tenth of a second; the look
// itself is a clock read.
inline constexpr std::uint32_t kWalkPollEvery = 4096;

// Canonical renumbering counts the nodes it makes at this many bytes each
// (a node object with its caches, or a replacement variable with its id):
// the result is weighed against the memory left as it grows, so that a
// shared tree whose quantifiers occur exponentially often is refused
// instead of filling memory.
inline constexpr std::size_t kCanonicalNodeBytes = 128;

}  // namespace morvane::ast::options
