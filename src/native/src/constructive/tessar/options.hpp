// The tuning limits of the matrix prover, in one place.  None of them
// changes what the prover answers: they trade memory for time, or say how
// often work done under the interpreter lock lets other threads run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::tessar::options {

// The record of failed states (kit/memo.hpp) may take this many bytes
// before it starts afresh: enough for the states of the hard problems of
// the benchmark set, small beside the paths the search keeps anyway.
inline constexpr std::size_t kMemoBytes = std::size_t(64) << 20;

// The paths through each leaf are kept as a bitset over the paths (closing
// 64 paths a word at a time) where that takes at most this many times the
// room of a list of path numbers ...
inline constexpr double kDenseFactor = 2;
// ... or at most this many bytes anyway (a set that small costs nothing
// worth saving).
inline constexpr double kDenseBytes = double(std::size_t(16) << 20);

// Loops over Python objects (paths, positions, connections, formulas) let
// other threads run and look for signals once per this many items: often
// enough for Ctrl-C to act at once, rarely enough to cost nothing.
inline constexpr std::uint32_t kTickItems = 1024;

}  // namespace morvane::tessar::options
