// The tableau's view of the formula store (kit/store.hpp).
//
// Negations, conjunctions, disjunctions, implications and equivalences of
// any class are connectives the rules take apart; every other node (atoms,
// equalities, quantified formulas, opaque values) is a leaf.  For each
// formula the view keeps what the rules ask of it: its connective, its
// sides, the negated formula of a negation or of an implication into falsum,
// the two implications of an equivalence, and the leaf tests falsum, verum
// and atomic (filled in by the binding, which knows the Python tests).
#pragma once

#include <cstdint>
#include <vector>

#include "kit/budget.hpp"
#include "kit/store.hpp"

namespace morvane::tableau {

using Id = store::Id;
inline constexpr Id kNone = store::kNoId;

enum class Shape : std::uint8_t { Leaf, Not, And, Or, Imp, Iff };

enum Flag : std::uint8_t {
    FALSUM = 1,  // the falsum atom
    VERUM = 2,   // the verum atom
    ATOMIC = 4,  // not a connective
    KNOWN = 8,   // the flags of this leaf are set
};

// The expansion phases, in the order the scan tries them.
enum Phase : std::uint8_t {
    T_AND, F_OR, T_NOT, F_IMP, F_NOT, F_AND, T_OR, T_IMP, T_IFF, F_IFF, N_PHASES,
    NO_PHASE = N_PHASES,
};

inline bool is_world_making(Phase p) { return p == F_IMP || p == F_NOT; }
inline bool is_branching(Phase p) { return p == F_AND || p == T_OR || p == T_IMP || p == F_IFF; }
// T_Not and T_Imp act once for every world accessible from the formula's.
inline bool is_per_world(Phase p) { return p == T_NOT || p == T_IMP; }
inline bool is_true_phase(Phase p) { return p == T_AND || p == T_NOT || p == T_OR || p == T_IMP || p == T_IFF; }

class Formulas {
  public:
    struct Entry {
        Shape shape = Shape::Leaf;
        std::uint8_t flags = 0;
        Phase when_true = NO_PHASE, when_false = NO_PHASE;
        Id left = kNone, right = kNone;  // sides; the operand of a negation is `left`
        Id negated = kNone;              // negation or implication into falsum: what it negates
        Id i1 = kNone, i2 = kNone;       // equivalence: left => right, right => left
    };

    explicit Formulas(store::Store &store) : store_(store) {}

    // The walks below count their nodes against `budget` and return false
    // when it stops them (they may then be called again to go on).

    // Mirrors the nodes the store gained since the last call.
    bool sync(Budget &budget);
    // Sets a leaf's flags; `finish` must run once they are all set.
    void set_leaf_flags(Id id, std::uint8_t flags) { entries_[id].flags = std::uint8_t(flags | KNOWN); }
    // Leaves reachable from `root` whose flags are not known yet (each once).
    bool unknown_leaves(Id root, std::vector<Id> &out, Budget &budget);
    // Makes the implications of every equivalence reachable from `root` (the
    // plain implication class) and decides the phases of every formula
    // reachable from it.  Leaves must have their flags.
    bool finish(Id root, Budget &budget);

    const Entry &operator[](Id id) const { return entries_[id]; }
    std::size_t size() const { return entries_.size(); }
    store::Store &store() { return store_; }

    Phase phase(bool sign, Id id) const { return sign ? entries_[id].when_true : entries_[id].when_false; }

  private:
    // Every id reachable from `root` that `finish` has not done yet, each
    // once, children before their parents.
    bool unfinished(Id root, std::vector<Id> &order, Budget &budget);

    store::Store &store_;
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> finished_;
    std::vector<std::uint32_t> seen_;  // walk marks: the walk's number
    std::uint32_t walk_ = 0;
};

}  // namespace morvane::tableau
