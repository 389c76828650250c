// The tuning limits of the sort engine, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::sorts::options {

// Equality of two sorts remembers the pairs it compared once this many
// pairs have been compared, so that sorts sharing their parameters compare
// in time linear in their size; the sorts of ordinary terms (a handful of
// parameters) never pay for the memo.
inline constexpr std::size_t kEqualityMemoAfter = 256;

// Equality polls (lets other threads run, looks for signals) once per this
// many pairs compared: a few milliseconds of work between two looks at the
// memo's pace of some tens of nanoseconds a pair.
inline constexpr std::uint32_t kPollPairs = 1u << 14;

}  // namespace morvane::sorts::options
