// The tuning limits of morvane.constructive.tableau, in one table: the
// engine's bounds on a tableau and the intervals at which the binding's
// walks over Python objects look for signals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::tableau::options {

// The bounds of a prover made without them: branches of at most 100 nodes
// and 50 worlds.  Part of the interface (the defaults of TableauProver and
// prove_tableau), not free to tune.
inline constexpr int kDefaultMaxDepth = 100;
inline constexpr int kDefaultMaxWorlds = 50;

// The most nodes a tableau may have: each becomes a few Python objects, and
// a tableau this large already takes about a gigabyte as Python objects.
// Past it the expansion stops with MemoryError.
inline constexpr std::size_t kNodeLimit = 2'000'000;

// What a node of the tableau costs once it is made into Python objects (the
// node, its list of children, its id, a share of the signed formulas), a
// little more than measured: the expansion stops before the nodes it made
// would not fit in the memory left.
inline constexpr double kBytesPerNode = 512;

// The expansion asks whether the nodes would fit each time the tableau grew
// by this many nodes (a power of two): asking costs a system call, the
// growth between two asks some 30 MB of Python objects.
inline constexpr std::size_t kMemoryCheckNodes = std::size_t(1) << 16;
static_assert((kMemoryCheckNodes & (kMemoryCheckNodes - 1)) == 0, "a power of two");

// Items of the binding's loops over branch states, models and trees (a
// method call, a set or dictionary operation) between two looks for
// signals, each of which may also let other threads run.
inline constexpr std::uint32_t kObjectTick = 1024;

// Leaves whose formula tests the binding asks between two looks for signals
// while it reads the formulas into the engine's view.
inline constexpr std::uint32_t kLeafTick = 1024;

// Tableau nodes made into Python objects between two looks for signals
// (each node costs several objects).
inline constexpr std::uint32_t kBuildTick = 1u << 12;

// Nodes that a measure or rendering of a tree visits between two looks
// for signals: a visit reads a few attributes.
inline constexpr std::uint32_t kWalkTick = 1u << 16;

}  // namespace morvane::tableau::options
