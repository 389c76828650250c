// The classical engine's search: refutation of the clausal form of the
// premises and the negated goal by binary resolution and factoring.
//
// A given-clause loop: clauses wait in a passive set; each step picks one
// (the lightest, and every sixth step the oldest, so no clause waits for
// ever), drops it when an active clause subsumes it, removes the active
// clauses it subsumes, makes it active and draws every inference between
// it and the active clauses.  Inferences are restricted by literal
// selection and the term ordering (ordered resolution with selection: a
// clause with negative literals resolves only on one selected negative
// literal, a clause without on its maximal literals; positive factoring on
// maximal literals), which keeps the calculus refutationally complete.
// Tautologies are never stored.  Resolution renames its two clauses apart
// (two banks) and unifies with the occur check.
//
// The search is bounded first by a number of steps (given clauses), which
// makes its result the same on every run, and second by the budget's
// deadline; the budget's poll answers interrupts.
#pragma once

#include <cstdint>
#include <deque>
#include <queue>
#include <span>
#include <unordered_map>
#include <vector>

#include "kit/budget.hpp"
#include "prover/engine/clausify.hpp"
#include "prover/engine/clauses.hpp"
#include "prover/engine/order.hpp"
#include "prover/engine/terms.hpp"
#include "prover/engine/unify.hpp"

namespace morvane::prover {

struct Input {
    Id formula;
    bool goal;
};

enum class Status : std::uint8_t {
    Proved,
    Saturated,    // no inference is left: the goal does not follow
    StepLimit,    // the bound on steps was reached
    Stopped,      // the budget stopped the search (deadline, interrupt, memory)
    TooDeep,      // a term outgrew the stack
    Unsupported,  // the input holds something the engine does not read
};

class Prover {
  public:
    Prover(Store &store, SpecialSymbols special, Budget &budget);

    Status run(std::span<const Input> inputs, std::uint64_t max_steps);

    // After Proved: the clauses of the refutation, parents before children,
    // the empty clause last.
    std::vector<std::uint32_t> proof() const;
    const ClauseSet &clauses() const { return clauses_; }
    Terms &terms() { return terms_; }
    const MadeNames &names() const { return names_; }
    std::uint64_t steps() const { return steps_; }
    // After Unsupported: the kind of the node it stopped at.
    Op unsupported() const { return unsupported_; }

  private:
    Status search(std::uint64_t max_steps);
    bool tick(std::uint64_t units = 1);
    std::uint32_t pick();
    void enqueue(std::uint32_t c);
    bool forward_subsumed(std::uint32_t g);
    void backward_subsume(std::uint32_t g);
    void activate(std::uint32_t g);
    bool infer(std::uint32_t g);
    bool resolve(std::uint32_t c1, std::uint32_t i1, std::uint32_t c2, std::uint32_t i2);
    bool factor(std::uint32_t c, std::uint32_t i, std::uint32_t j);
    // A new clause; true when it is the empty clause.
    bool derived(std::uint32_t c);
    bool memory_exceeded() const;

    Terms terms_;
    ClauseSet clauses_;
    Budget &budget_;
    SpecialSymbols special_;
    MadeNames names_;
    Bindings bindings_;
    Renamer renamer_;
    Ordering ordering_;

    using Weighted = std::pair<std::uint32_t, std::uint32_t>;  // (weight, clause)
    std::priority_queue<Weighted, std::vector<Weighted>, std::greater<Weighted>> by_weight_;
    std::deque<std::uint32_t> by_age_;
    std::vector<std::uint32_t> active_;
    using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (clause, literal)
    std::unordered_map<std::uint64_t, Entries> positive_;  // eligible positive literals
    std::unordered_map<std::uint64_t, Entries> negative_;  // selected negative literals
    std::vector<Literal> scratch_;
    std::vector<std::uint32_t> eligible_;  // of the clause activated last
    std::uint64_t steps_ = 0, picks_ = 0, work_ = 0;
    std::uint32_t empty_ = kNoClause;
    Op unsupported_ = Op::Opaque;
};

}  // namespace morvane::prover
