// The tuning limits of morvane.constructive.tableau, in one table: the
// engine's bounds on a tableau, what its memory check counts and how often
// it looks, and the intervals at which the binding's walks over Python
// objects look for signals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::tableau::options {

// The bounds of a prover made without them: branches of at most 100 nodes
// and 50 worlds.  Part of the interface (the defaults of TableauProver and
// prove_tableau), not free to tune.
inline constexpr int kDefaultMaxDepth = 100;
inline constexpr int kDefaultMaxWorlds = 50;

// What a node of the tableau costs once the binding has made it into
// Python objects (the node, its list of children, its id, a share of the
// signed formulas) and while it makes them (its entries in the builder's
// tables), a little more than measured: some 250 bytes where the signed
// formulas repeat, some 405 where every node has one of its own.  The
// expansion counts it for every node it records, so that it stops before
// the tableau it hands back would not fit in memory.
inline constexpr std::size_t kNodeObjectBytes = 416;

// The expansion compares what the tableau takes with the memory left each
// time it grew by this fraction (1/n): a look reads the system's figures,
// and the tableau may grow by that much before the next one.  Most of what
// it counts are the objects its nodes will become, which do not exist yet:
// a fine step lets it come close to what the memory policy allows.
inline constexpr std::size_t kMemoryLookStep = 8;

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
