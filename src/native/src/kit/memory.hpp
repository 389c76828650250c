// How much memory a computation may still take: what the system reports
// available, within the process's own limits.  Computations whose size is
// known in advance (the paths of a matrix, say) compare against it and
// raise MemoryError instead of driving the machine into swap.
#pragma once

#include <cstddef>

namespace morvane {

// Bytes that may be allocated now without squeezing the system: half of
// what it reports available (and no more than the address-space limit
// leaves).
std::size_t memory_headroom();

// Whether `bytes` (a possibly astronomical estimate) fits the headroom.
bool memory_fits(double bytes);

}  // namespace morvane
