// A small incremental CDCL SAT solver for the intuitionistic decision.
//
// Clauses are added at any time between calls; `solve` takes assumptions
// (literals held true for that call only) and, when they cannot all hold,
// leaves in `core()` a subset of them that already cannot.  The solver is
// the usual conflict-driven one: two watched literals per clause, first-UIP
// learning with local minimisation, activity-ordered decisions with saved
// phases, Luby restarts, and a learnt-clause database trimmed by glue
// (the number of decision levels in a clause).
//
// Soundness rests on three invariants, each checked in the tests against
// brute force: every clause the solver holds is a consequence of the added
// clauses (learnt clauses are resolvents along the implication graph); a
// `Sat` answer's model satisfies every added clause and every assumption
// (the search stops only when all variables are assigned without
// conflict); an `Unsat` answer's core is built from the reasons of the
// falsified assumption, so the added clauses entail that the core's
// literals cannot all hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/tornel/options.hpp"
#include "kit/budget.hpp"

namespace morvane::tornel::sat {

using Var = std::int32_t;

// A literal: variable `v` is `2v` (true) or `2v + 1` (false).
struct Lit {
    std::uint32_t x;
    static Lit pos(Var v) { return Lit{std::uint32_t(v) << 1}; }
    static Lit neg(Var v) { return Lit{(std::uint32_t(v) << 1) | 1}; }
    Var var() const { return Var(x >> 1); }
    bool negative() const { return x & 1; }
    Lit operator~() const { return Lit{x ^ 1}; }
    bool operator==(const Lit &) const = default;
};

enum class Result : std::uint8_t { Sat, Unsat, Unknown };

class Solver {
  public:
    // Work (propagations, conflicts) is counted against `budget`, if any:
    // `solve` answers Unknown once it says stop.
    explicit Solver(Budget *budget = nullptr) : budget_(budget) {}

    Var new_var();
    std::size_t var_count() const { return assigns_.size(); }

    // Adds a clause over existing variables.  False when the clauses became
    // unsatisfiable (then every later `solve` answers Unsat with an empty core).
    bool add_clause(std::span<const Lit> lits);

    Result solve(std::span<const Lit> assumptions = {});

    // After Sat: the value of `v` in the model found.
    bool model(Var v) const { return model_[std::size_t(v)] != 0; }
    const std::vector<std::uint8_t> &model() const { return model_; }
    // After Unsat: assumptions that cannot hold together (as given).
    const std::vector<Lit> &core() const { return core_; }
    bool consistent() const { return ok_; }

    std::uint64_t conflicts() const { return conflicts_; }

  private:
    static constexpr std::uint32_t kNoReason = ~std::uint32_t(0);
    // A clause in the arena: header word (size), flag word (learnt bit,
    // deleted bit, glue), then its literals.
    static constexpr std::uint32_t kLearnt = 1, kDeleted = 2;
    struct Watcher {
        std::uint32_t clause;
        Lit blocker;
    };

    std::uint32_t size_of(std::uint32_t c) const { return arena_[c]; }
    Lit *lits_of(std::uint32_t c) { return reinterpret_cast<Lit *>(&arena_[c + 2]); }
    std::uint32_t &flags_of(std::uint32_t c) { return arena_[c + 1]; }

    // 1 true, 0 false, 2 unassigned.
    std::uint8_t value(Lit p) const {
        std::uint8_t a = assigns_[std::size_t(p.var())];
        return a == 2 ? 2 : std::uint8_t(a ^ std::uint8_t(p.negative()));
    }
    std::uint32_t level() const { return std::uint32_t(trail_lim_.size()); }

    std::uint32_t alloc(std::span<const Lit> lits, bool learnt, std::uint32_t glue);
    void attach(std::uint32_t c);
    void assign(Lit p, std::uint32_t reason);
    std::uint32_t propagate();
    void analyze(std::uint32_t conflict, std::vector<Lit> &learnt, std::uint32_t &back_level, std::uint32_t &glue);
    bool redundant(Lit p);
    void analyze_final(Lit p);
    void backtrack(std::uint32_t to);
    Lit pick_branch();
    void bump(Var v);
    void heap_up(std::size_t i);
    void heap_down(std::size_t i);
    void heap_insert(Var v);
    Var heap_pop();
    void reduce_learnts();
    void collect_garbage();
    Result search(std::uint64_t conflict_limit, std::span<const Lit> assumptions);
    bool spend(std::uint64_t units);

    Budget *budget_;
    bool ok_ = true;
    std::vector<std::uint32_t> arena_;
    std::uint64_t wasted_ = 0;
    std::vector<std::uint32_t> learnts_;
    std::vector<std::vector<Watcher>> watches_;  // by literal: clauses watching its negation
    std::vector<std::uint8_t> assigns_, phase_, seen_, model_;
    std::vector<std::uint32_t> level_, reason_;
    std::vector<Lit> trail_;
    std::vector<std::uint32_t> trail_lim_;
    std::size_t qhead_ = 0;
    std::vector<double> activity_;
    double bump_ = 1.0;
    std::vector<Var> heap_;
    std::vector<std::int32_t> heap_pos_;  // -1: not in the heap
    std::vector<Lit> core_, scratch_;
    std::vector<Lit> to_clear_;
    std::uint64_t conflicts_ = 0, propagations_ = 0, unspent_ = 0;
    std::size_t max_learnts_ = options::kSatFirstLearntLimit;
};

}  // namespace morvane::tornel::sat
