// The tuning limits of the matrix module, in one place.  None of them
// changes a result: they say how often work done under the interpreter lock
// lets other threads run, and how many bytes the Python objects of a tree
// and of its paths are taken to need when they are checked against the
// memory left before they are made.
#pragma once

#include <cstdint>

namespace morvane::matrix::options {

// Formulas read into a view, trees built step by step and the Python
// objects of a native tree let other threads run and look for signals once
// per this many nodes (cheap steps, each a few allocations) ...
inline constexpr std::uint32_t kTickNodes = 4096;
// ... and the walks that call methods of positions (the paths of a tree of
// Python positions) once per this many positions.
inline constexpr std::uint32_t kTickPositions = 1024;

// The Python objects of a tree: a position (a record with its attribute
// values), a prefix word with its symbol and its entry in the tree order,
// and a pointer per symbol of a word.
inline constexpr double kPositionBytes = 480;
inline constexpr double kWordBytes = 700;
inline constexpr double kWordSymbolBytes = 8;

// The paths as Python lists: one list per path (header and slots) and its
// share of the outer list, with the native paths beside them (twice, while
// they are made), and the room of each leaf entry in both.
inline constexpr double kPathListBytes = 96;
inline constexpr double kPathEntryBytes = 16;

}  // namespace morvane::matrix::options
