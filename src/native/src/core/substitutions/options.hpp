// The tuning limits of morvane.core.substitutions, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::substitutions::options {

// Unification on the formula store releases the interpreter lock for terms
// of at least this many interned nodes: below it, releasing and taking back
// the lock costs more than the unification itself.
inline constexpr std::size_t kUnlockAbove = std::size_t(1) << 14;

// The sort checks of a mapping and the composition of substitutions look
// for signals (Ctrl-C) and let other threads run every this many bindings.
inline constexpr std::uint32_t kBindingsPollEvery = 1024;

// The native walk of the transformer tests a quantifier's body for capture
// and walks it again to rename; nested without end (a bound variable
// captured at every level of a deep formula) that work grows with the
// square of the depth.  Past this many nested tests the walk leaves the
// formula to the step-by-step path.
inline constexpr int kMaxNestedCaptureTests = 256;

}  // namespace morvane::substitutions::options
