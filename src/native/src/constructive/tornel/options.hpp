// The tuning limits of morvane.constructive.tornel, in one table: the
// sequent search's memos and classical test, its SAT solver's knobs, and
// the intervals at which the binding's walks over Python objects look for
// signals.  None of them changes a proof found, only time and memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::tornel::options {

// ---------------------------------------------------------------------------
// The sequent search (engine.hpp)

// Formula ids kept by each of the search's two memos (the answers of
// sequents met again, the proof steps of sequents proved), both of their
// generations together: 2^27 ids, 512 MiB a memo at the most, far beyond
// what the benchmark problems fill, so that only a runaway search forgets.
inline constexpr std::size_t kMemoIds = std::size_t(1) << 27;

// The quick classical test of a sequent is made while it refutes at least
// one sequent in this many tested, and otherwise one time in this many:
// where it seldom refutes it costs more than it saves.
inline constexpr std::uint64_t kClassicalRatio = 32;

// ---------------------------------------------------------------------------
// The SAT solver (sat.hpp)

// Learnt clauses kept before the first reduction of the learnt-clause
// database; each reduction then raises the limit by a tenth.
inline constexpr std::size_t kSatFirstLearntLimit = 4096;
inline constexpr std::size_t kSatLearntGrowthDivisor = 10;
// A reduction never drops a learnt clause of glue (decision levels in it)
// this low or lower, and drops the worse half of the others.
inline constexpr std::uint32_t kSatKeptGlue = 2;
inline constexpr std::size_t kSatReductionKeepsOneIn = 2;
// Conflicts per unit of the Luby restart sequence (1 1 2 1 1 2 4 ...).
inline constexpr std::uint64_t kSatRestartUnit = 100;
// The activity of the variables in a conflict grows by a factor that grows
// by 1 / kSatActivityDecay at each conflict (older conflicts weigh less);
// activities are scaled by kSatActivityRescale once one passes
// kSatActivityLimit, far from the range of doubles either way.
inline constexpr double kSatActivityDecay = 0.95;
inline constexpr double kSatActivityLimit = 1e100;
inline constexpr double kSatActivityRescale = 1e-100;
// Propagated literals per unit of work counted against the budget.
inline constexpr std::uint64_t kSatPropagationsPerUnit = 64;
// The clause arena is compacted before a solve once more than one in this
// many of its words belong to deleted clauses.
inline constexpr std::size_t kSatGarbageOneIn = 2;

// ---------------------------------------------------------------------------
// The binding

// Proof nodes (or formulas of a sequent) that a walk over the caller's
// objects visits between two looks for signals: proofs share subproofs and
// are walked as trees, so a walk may be far longer than the proof has
// objects.
inline constexpr std::uint32_t kWalkTick = 1024;
// Proof nodes made into Python objects between two looks for signals.
inline constexpr std::uint32_t kBuildTick = 1024;

}  // namespace morvane::tornel::options
