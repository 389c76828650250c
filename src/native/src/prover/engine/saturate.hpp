// The classical engine's search: refutation of the clausal form of the
// premises and the negated goal by binary resolution and factoring.
//
// A given-clause loop: clauses wait in a passive set; each step picks one
// (by a fixed schedule from three orders: the negated goal's descendants
// first, the lightest, the oldest, so that no clause waits for ever),
// shortens it with the active unit clauses and the active clauses that cut
// a literal off (subsumption resolution), drops it when an active clause
// subsumes it, removes the active clauses it subsumes (and, a unit, the
// literals it refutes in them), makes it active and draws every inference
// between it and the active clauses.  Inferences are restricted by literal
// selection and the term ordering (ordered resolution with selection: a
// clause with negative literals resolves only on its heaviest negative
// literal, a clause without on its maximal literals; positive factoring on
// maximal literals), which keeps the calculus refutationally complete.
// Every shortening is a resolution step of the proof.  Tautologies are
// never stored.  Resolution renames its two clauses apart (two banks) and
// unifies with the occur check.
//
// The search counts against one budget: its steps (Budget::spend) are the
// given clauses, so that a step limit (Budget::limit_steps) makes its result
// the same on every run, and all else it does is work (Budget::work) that
// brings the budget's polls (interrupts) and deadline nearer.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <span>
#include <unordered_map>
#include <vector>

#include "kit/budget.hpp"
#include "prover/engine/clausify.hpp"
#include "prover/engine/clauses.hpp"
#include "prover/engine/index.hpp"
#include "prover/engine/order.hpp"
#include "prover/engine/terms.hpp"
#include "prover/engine/unify.hpp"

namespace morvane::prover {

struct Input {
    Id formula;
    bool goal;
};

class Prover {
  public:
    // `budget` counts the search: its step limit bounds the given clauses.
    Prover(Store &store, SpecialSymbols special, Budget &budget);

    // Makes the clausal form of the inputs and searches.  Proved, or Failed
    // when the clauses saturated (no inference is left: the goal does not
    // follow) or when the budget's step limit or deadline ended the search
    // (the budget is then stopped); Interrupted, TooDeep or OutOfMemory as
    // the budget says.  When the input holds something the engine does not
    // read, Failed with the kind of that node in unsupported().
    Outcome run(std::span<const Input> inputs);

    // After Proved: the clauses of the refutation, parents before children,
    // the empty clause last.
    std::vector<std::uint32_t> proof() const;
    const ClauseSet &clauses() const { return clauses_; }
    Terms &terms() { return terms_; }
    const MadeNames &names() const { return names_; }
    // Given clauses taken so far.
    std::uint64_t steps() const { return budget_.spent(); }
    std::optional<Op> unsupported() const { return unsupported_; }

  private:
    Outcome search();
    // Counts `units` of work (no step) against the budget.
    bool tick(std::uint64_t units = 1) { return budget_.work(units); }
    std::uint32_t pick();
    void enqueue(std::uint32_t c);
    bool forward_subsumed(std::uint32_t g);
    // `c` without the literals that an active unit clause refutes, each
    // removal a resolution step with the unit; kNoClause when `c` is left
    // as it was.
    std::uint32_t simplify(std::uint32_t c);
    // An active unit clause of sign `positive` whose atom matches that of
    // `l`, a literal of `c`; kNoClause for none.
    std::uint32_t matching_unit(std::uint32_t c, const Literal &l, bool positive);
    // Whether an active unit clause subsumes `c`.
    bool unit_subsumed(std::uint32_t c);
    // `c` without the literals that an active clause cuts off: a clause
    // D | ~L' such that D' covers the rest of c once L' lands on one of c's
    // literals L (resolving on L gives c less L).  kNoClause when nothing
    // is cut.
    std::uint32_t cut(std::uint32_t c);
    // The given unit `g` removes the literals it refutes from the active
    // clauses; the shortened clauses go to the passive set.
    bool backward_simplify(std::uint32_t g);  // true when it made the empty clause
    // `c` less its literal `i`, as a resolution step with `other`.
    std::uint32_t without(std::uint32_t c, std::uint32_t i, std::uint32_t other);
    void backward_subsume(std::uint32_t g);
    void activate(std::uint32_t g);
    bool infer(std::uint32_t g);
    bool resolve(std::uint32_t c1, std::uint32_t i1, std::uint32_t c2, std::uint32_t i2);
    bool factor(std::uint32_t c, std::uint32_t i, std::uint32_t j);
    // The factors of the given clause `g` (no literal selected); true when
    // one is the empty clause.
    bool factor_all(std::uint32_t g);
    // A new clause; true when it is the empty clause.
    bool derived(std::uint32_t c);
    // Whether what the clauses and terms take may double once more; looked
    // at each time it doubled since the last look.  False, the budget
    // stopped with OutOfMemory, when it may not.
    bool memory_ok();

    Terms terms_;
    ClauseSet clauses_;
    Budget &budget_;
    SpecialSymbols special_;
    MadeNames names_;
    Bindings bindings_;
    Renamer renamer_;  // instantiates by the bindings
    Renamer plain_;    // renumbers only
    Ordering ordering_;

    using Weighted = std::pair<std::uint64_t, std::uint32_t>;  // (priority, clause)
    using Queue = std::priority_queue<Weighted, std::vector<Weighted>, std::greater<Weighted>>;
    Queue by_weight_, by_goal_;
    std::deque<std::uint32_t> by_age_;
    // The active clauses (index.hpp), each list in the order the clauses
    // became active: by_first_ by the first literal of a clause (a clause
    // that subsumes another has a literal of each of its predicates there),
    // by_literal_ by every literal (each clause once per list), units_ the
    // unit clauses, literals_ the literals that inferences draw on (the
    // selected negative literal, else the maximal ones).  Dead clauses
    // leave a list when it is next walked, and all lists at a sweep.
    IndexLists<std::uint32_t> by_first_{false}, by_literal_{true}, units_{false};
    IndexLists<Entry> literals_{true};
    std::uint32_t activations_ = 0;
    // The live entries of `list` (nullptr: none), dead ones dropped from
    // it; nullptr when there are none.
    template <class T>
    std::vector<T> *live(std::vector<T> *list);
    // Calls `visit` on the live entries of the candidate lists merged in
    // activation order, an entry of several lists once, until it returns
    // true; true when it did.  Nothing may be added to the lists meanwhile.
    template <class T, class Visit>
    bool merged(Candidates<T> lists, Visit visit);
    // Drops the entries of dead clauses from an index list, keeping the
    // order of the others; false when the budget stopped the search.
    template <class List>
    bool drop_dead(List &list);
    // Counts `entries` added to the index lists; once they are as many as
    // the lists kept at the last sweep, sweeps the dead clauses out of all.
    void indexed(std::size_t entries);
    std::size_t indexed_ = 0, kept_ = 0;
    std::vector<std::vector<std::uint32_t> *> subsumers_;  // lists forward_subsumed walks
    std::vector<Literal> scratch_;
    std::vector<std::uint32_t> eligible_;  // of the clause activated last
    std::vector<std::uint32_t> candidates_;  // for eligible_, while it is made
    std::uint64_t picks_ = 0;
    std::size_t next_look_ = 0;  // memory_ok looks again past this many bytes
    std::uint32_t empty_ = kNoClause;
    std::optional<Op> unsupported_;
};

}  // namespace morvane::prover
