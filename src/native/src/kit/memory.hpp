// How much memory a computation may still take: what the system reports
// available, within the process's own limits.  Computations whose size is
// known in advance (the paths of a matrix, say) compare against it and
// raise MemoryError instead of driving the machine into swap.
#pragma once

#include <cstddef>

namespace morvane {

// Bytes that may be allocated now without squeezing the system: half of
// what it reports available, and no more than half of what the
// address-space limit leaves beside the address space already mapped.
std::size_t memory_headroom();

// Requests up to this size count as fitting without a look at the system.
inline constexpr std::size_t kSmallRequest = std::size_t(16) << 20;

// Whether `bytes` (a possibly astronomical estimate, or NaN) fits the
// headroom.
bool memory_fits(double bytes);

}  // namespace morvane
