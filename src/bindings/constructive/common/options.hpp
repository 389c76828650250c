// The tuning limits of morvane.constructive.common, in one table.
#pragma once

#include <cstdint>

namespace morvane::common::options {

// Nodes that a normalisation or weighing walk visits between two looks for
// signals (each look may also let other threads run).  A visit costs a
// kind test and a node construction, well under a microsecond, so 4096
// visits keep Ctrl-C and other threads waiting for a few milliseconds at
// most while the looks stay out of the profile.
inline constexpr std::uint32_t kWalkTick = 4096;

}  // namespace morvane::common::options
