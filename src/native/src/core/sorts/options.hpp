// The tuning limits of the sort engine, in one table.
#pragma once

#include <cstddef>

namespace morvane::sorts::options {

// Equality of two sorts remembers the pairs it compared once this many
// pairs have been compared, so that sorts sharing their parameters compare
// in time linear in their size; the sorts of ordinary terms (a handful of
// parameters) never pay for the memo.
inline constexpr std::size_t kEqualityMemoAfter = 256;

}  // namespace morvane::sorts::options
