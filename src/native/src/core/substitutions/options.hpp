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

// Where the walk cannot use its index of the keys free in each node, it
// tests a quantifier for capture by the free variables of its body, which
// costs the body's size at every level; past this many such tests nested
// in one another it leaves the formula to the step-by-step path.
inline constexpr int kMaxNestedCaptureTests = 256;

// The index of the keys free in each node (capture.hpp) shares equal sets,
// but a long chain of nodes each adding a key would still hold a set a node
// that grows with the chain.  It allows itself this many key entries, plus
// eight a node, before it leaves the question to the slow test.
inline constexpr std::size_t kCaptureIndexEntries = std::size_t(1) << 20;

// The walk finds a fresh variable from the runs of ids of the replacements
// whose keys are free in the body, made once for each set of keys: the runs
// it keeps for later quantifiers hold at most this many ids in all (sets
// past it are made for their quantifier alone).
inline constexpr std::size_t kFreshRunsKept = std::size_t(1) << 20;

// What one node of a substituted formula takes, the object and its share of
// the walk's tables: the walk refuses a result whose nodes, doubled, would
// not fit in memory.
inline constexpr double kBytesPerResultNode = 256;

// The occur check's UnificationError quotes the term the variable occurs
// in.  A term that shares subterms can print as a text far longer than
// memory holds; past this many characters the message gives the text's
// head and its full length instead.
inline constexpr std::ptrdiff_t kOccursTermText = 1 << 16;

}  // namespace morvane::substitutions::options
