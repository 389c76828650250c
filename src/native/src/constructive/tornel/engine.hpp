// Proof search of the contraction-free intuitionistic sequent calculus
// (G4ip) on a compact form of formulas.
//
// The engine knows nothing of Python.  The binding interns the formulas of a
// call into the kit's formula store (one id per formula up to equality),
// runs a `Search` on the ids and turns the recorded steps of the proof it
// found back into Python objects, replaying each step with `premise_of` to
// get the premise sequents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "constructive/tornel/options.hpp"
#include "kit/budget.hpp"
#include "kit/store.hpp"

namespace morvane::tornel {

using Id = store::Id;

enum class Shape : std::uint8_t { Leaf, And, Or, Imp };

// Truth values of the formula tests, fixed per leaf by the binding.
enum Flag : std::uint8_t {
    FALSUM = 1,   // the falsum atom
    VERUM = 2,    // the verum atom
    ATOMIC = 4,   // not a connective (a leaf that is no negation or equivalence)
    KNOWN = 8,    // a leaf of the formulas searched (its other flags are set)
};

// Rules in the order in which the search tries them.
enum Rule : std::uint8_t {
    R_TOP, L_BOT, AX, R_IMP, R_AND, L_AND, L_OR, L_IMP_ATOM, L_IMP_AND, L_IMP_OR,
    R_OR1, R_OR2, L_IMP_IMP, N_RULES,
};

extern const char *const kRuleLabels[N_RULES];
int rule_premise_count(Rule r);

// The search's view of the formula store (kit/store.hpp): conjunctions,
// disjunctions and implications (of any class: the class tag keeps nodes
// of different classes apart) are taken apart, every other node is a leaf.
// The view mirrors the store's nodes in a compact array, so the search reads
// one small entry per formula.
class FormulaTable {
  public:
    struct Entry {
        Shape shape;
        std::uint8_t flags;  // Flag bits (leaves)
        std::uint16_t cls;   // the store's class tag
        Id left, right;      // children of compound nodes
    };

    explicit FormulaTable(store::Store &store) : store_(store) {}

    // Mirrors the nodes added to the store since the last call.
    void sync();
    // Sets the flags of a leaf (and marks it KNOWN).
    void set_leaf_flags(Id id, std::uint8_t flags) { entries_[id].flags = flags | KNOWN; }
    // The plain implication left => right, made once.
    Id implies(Id left, Id right);

    const Entry &operator[](Id id) const { return entries_[id]; }
    std::size_t size() const { return entries_.size(); }
    store::Store &store() { return store_; }

  private:
    store::Store &store_;
    std::vector<Entry> entries_;
};

// One step of a proof found: the rule, the antecedent position it works on
// (left rules) and the indices of its premise steps (-1 where absent).
struct Step {
    Rule rule;
    std::uint32_t pos;
    std::int32_t premise[2];
};

// Appends to `out` the antecedents of premise `k` of `rule` applied at
// antecedent position `pos` of the sequent `ants` => `goal`, and returns the
// premise's goal.  Used both by the search and to replay a proof.
Id premise_of(FormulaTable &table, std::span<const Id> ants, Id goal, Rule rule,
              std::uint32_t pos, int k, std::vector<Id> &out);

// What the search does with a sequent before any backtracking: the axiom
// or invertible rule that applies (with its antecedent position), or
// `N_RULES` when only the alternatives are left: "R_Or1" and "R_Or2" for a
// disjunctive goal, then "L_Imp_Imp" on each antecedent (C -> D) -> B in
// turn (see `is_imp_imp`).
struct Decision {
    Rule rule;
    std::uint32_t pos;
};
Decision choose_rule(const FormulaTable &table, std::span<const Id> ants, Id goal);

inline bool is_imp_imp(const FormulaTable &table, Id id) {
    const auto &a = table[id];
    return a.shape == Shape::Imp && table[a.left].shape == Shape::Imp;
}

using morvane::Outcome;

class Intuitionistic;

struct SearchOptions {
    // Bound on each memo, in stored formula ids.
    std::size_t memo_limit = options::kMemoIds;
};

// The search runs in two passes.  `decide` answers whether a sequent is
// derivable: on plain formulas (no verum, every leaf an atom), where the
// calculus decides intuitionistic validity, by the SAT-based decision of
// ipc.hpp; otherwise by trying the rules in the search order.  Either way
// it remembers the answer for sequents met again (modulo the order of their
// antecedents: derivability does not depend on it).  `prove` then walks the search order once more and,
// at every choice, takes the first alternative whose premises `decide`
// accepts: that is the proof the plain backtracking search finds, without
// its dead ends.  Equal sequents get the same proof step, so the steps form a
// DAG whose unfolding is the proof tree.
class Search {
  public:
    // Work is counted against `budget` (a sequent searched, a formula node
    // evaluated): the search stops when the budget says so.
    Search(FormulaTable &table, Budget &budget, SearchOptions options = {});
    ~Search();
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    Outcome run(std::span<const Id> ants, Id goal);

    // After `Proved`: the steps, the root being `steps()[root()]`.
    const std::vector<Step> &steps() const { return steps_; }
    std::int32_t root() const { return root_; }

    // Counters for the benchmark.
    std::uint64_t sequents_searched() const { return searched_; }
    std::uint64_t memo_hits() const { return memo_hits_; }

  private:
    class Memo;
    struct Stop {
        Outcome why;
    };

    // Builds premise `k` of `rule` at `pos` of the sequent at pool_[base, base + n)
    // at the end of the pool; returns its goal.  The caller truncates the pool.
    Id push_premise(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos, int k);
    void enter();
    void work(std::size_t units);
    bool decide(std::size_t base, std::size_t n, Id goal);
    bool decide_premise(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos, int k);
    bool decide_premises(std::size_t base, std::size_t n, Id goal, Rule rule, std::uint32_t pos);
    std::int32_t prove(std::size_t base, std::size_t n, Id goal);
    bool worth_classical_test();
    bool classically_valid(std::size_t base, std::size_t n, Id goal);

    bool holds(Id id);
    bool force(Id id);
    void forget_truth();

    FormulaTable &table_;
    Budget &budget_;
    SearchOptions options_;
    std::vector<Id> pool_;  // antecedent lists of the sequents on the current path
    std::vector<Step> steps_;
    std::vector<Decision> alternatives_;  // scratch of `prove`
    std::int32_t root_ = -1;
    std::unique_ptr<Memo> answers_;  // derivability, antecedents as a multiset
    std::unique_ptr<Memo> proved_;   // proof steps, antecedents in order
    std::unique_ptr<Intuitionistic> ipc_;  // the decision on plain formulas
    std::uint64_t searched_ = 0;
    std::uint64_t memo_hits_ = 0;
    // The valuation of the classical test: atoms made true, cached truth values.
    static constexpr std::int8_t kUnknown = -1;
    std::vector<std::uint8_t> atom_true_;
    std::vector<Id> atoms_set_;
    std::vector<std::int8_t> truth_;
    std::vector<Id> truth_set_;
    bool plain_ = true;  // no verum and no unanalysed connective among the leaves
    std::uint64_t classical_tries_ = 0, classical_tested_ = 0, classical_refuted_ = 0;
};

}  // namespace morvane::tornel
