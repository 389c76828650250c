// The tuning limits of morvane.prover.proof, in one table.  Each value
// bounds one thing; the comment says what, and why that value.
#pragma once

#include <cstdint>

namespace morvane::proof::options {

// Steps (or parents) rendered between two looks for signals and turns of
// other threads: each takes a microsecond or so, so a thousand keep Ctrl-C
// prompt at no cost to speak of.
inline constexpr std::uint32_t kStepsPerTick = 1024;

}  // namespace morvane::proof::options
