// The tuning limits of the classical engine, in one table.  Each value
// bounds one thing; the comment says what, and why that value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::prover::options {

// --- Bounds of a call (the defaults of TheoremProver.prove and of
// morvane.config.SolverConfig)

// Given clauses a search may take when neither the call nor the
// configuration says: enough for the classic textbook problems, few
// enough that a problem without a finite refutation ends in a second or two.
inline constexpr long long kDefaultMaxSteps = 1000;
// Seconds a call may take when neither the call nor the configuration says.
inline constexpr double kDefaultTimeoutSec = 10.0;

// --- The search

// Which passive set each pick of a period draws from: 'G' the negated
// goal's descendants first (lightest first, positive literals weighing
// more), 'W' the lightest clause, 'F' the oldest (first in, first out),
// so that no clause waits for ever.  Four goal picks in seven keep the
// search aimed at the goal; the oldest once in seven is what fairness
// needs and costs little.
inline constexpr char kPickSchedule[] = "GGGGWWF";
// What a literal's atom weighs in the goal-directed order, by sign:
// positive literals are what inferences feed on, so they weigh half as
// much again.
inline constexpr std::uint64_t kPositiveLiteralWeight = 3;
inline constexpr std::uint64_t kNegativeLiteralWeight = 2;

// Entries the search's index lists may gain before their first sweep of
// dead clauses (later sweeps come when the lists have doubled): small
// searches never sweep, and a sweep of this many entries costs a few
// microseconds.
inline constexpr std::size_t kIndexSweep = 4096;

// --- Clausal form

// Distributing a disjunction may make at most this many clauses; beyond
// it the disjuncts with most clauses are named by new atoms.  Small, as
// naming costs one clause per name while copying multiplies: with 24 a
// disjunction of a few small conjunctions is still copied out (the
// clauses the search likes best), and anything larger is named.
inline constexpr std::uint64_t kDistributeLimit = 24;
// Clause counts of subformulas stop growing here (they may grow as
// products of the nesting): far beyond kDistributeLimit, and far from
// overflowing when multiplied or added.
inline constexpr std::uint64_t kClauseCountCap = std::uint64_t(1) << 40;

// --- Work and polls

// Units of work between two polls of the budget (signals, the deadline,
// other threads): about a millisecond of the search, so that Ctrl-C and
// the time limit take effect at once and the poll costs nothing to speak of.
inline constexpr std::uint32_t kPollInterval = 1024;
// Nodes of a walk over terms (or as many other small steps) that make one
// unit of work: a unit is then about as long as a small inference, and
// walks of a few nodes cost no counting at all.
inline constexpr std::uint32_t kNodesPerUnit = 64;

}  // namespace morvane::prover::options
