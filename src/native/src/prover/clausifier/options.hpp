// The tuning limits of morvane.prover.clausifier, in one table: the
// engine's distribution (cnf.hpp) and the binding's steps over formula
// nodes.  Each value bounds one thing; the comment says what, and why that
// value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::clausifier::options {

// --- What the results take as Python objects, for the memory checks made
// before they are built.  Estimates that err on the large side (measured
// on a 64-bit CPython, and rounded up), so that a result that passes the
// check fits: too low an estimate lets a large result drive the machine
// out of memory, too high a one only refuses a result somewhat earlier.

// A Clause record with its two frozen sets (literals, free variables) when
// empty, and its slot in the result list.
inline constexpr std::size_t kClauseBytes = 512;
// A member of one of a clause's frozen sets: a set grows its table to
// between two and eight times its members, of 16 bytes each.  Every
// literal of a clause is one, and so is every free variable of its atom.
inline constexpr std::size_t kMemberBytes = 64;
// A Literal record, made once for each literal the clauses hold, with its
// hash.
inline constexpr std::size_t kLiteralBytes = 256;
// One node of a distributed formula (distribute_cnf), with its share of
// the table of joined pairs.
inline constexpr std::size_t kNodeBytes = 256;

// --- Polls

// Units of the distribution's work between two polls of its budget
// (signals, other threads): a unit is a literal copied, so about a
// millisecond of work.
inline constexpr std::uint32_t kPollInterval = 1024;
// Records made between two looks for signals while the clauses are built:
// each takes a microsecond or so.
inline constexpr std::uint32_t kRecordsPerTick = 1024;
// Literals read between two looks for signals while a clause's caches are
// filled (its atoms by polarity, its free variables) or its literals are
// substituted: reading one takes a fraction of a microsecond.
inline constexpr std::uint32_t kLiteralsPerTick = 4096;

}  // namespace morvane::clausifier::options
