// How much more memory the process can take.  Work whose size can grow
// without bound (the distribution of a formula into clauses, say) measures
// what it builds against this and stops with MemoryError in time, instead
// of leaving the system to end the process when memory runs out.
#pragma once

#include <cstddef>

namespace morvane {

// Bytes the process can still allocate: the smaller of the memory the
// system reports available and the room left under the process's
// address-space limit.  SIZE_MAX when neither can be read.
std::size_t memory_headroom();

// The bytes a piece of work may count on: the headroom, but never less than
// `floor`, so that small work goes ahead while the system is short of memory
// for a moment (should memory really run out, its allocations fail as usual).
inline std::size_t memory_budget(std::size_t floor = std::size_t(256) << 20) {
    std::size_t h = memory_headroom();
    return h > floor ? h : floor;
}

}  // namespace morvane
