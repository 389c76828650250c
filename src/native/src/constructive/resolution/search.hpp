// The refutation search of the prefixed resolution prover, Python-free.
//
// A problem is a list of clauses, each a run of literal numbers in a fixed
// order; a literal is a prefix word, a polarity and an atom (both numbered
// by equality), with whether its atom is falsum.  The search follows the
// prover's order to the letter: at each level the clauses not yet closed
// under the current substitution are sorted by their number of candidates
// (complementary pairs of equal atoms, listed once per clause), the first
// is selected, and each of its candidates is tried with each unifier of its
// two prefixes, admissible ones only, the level's step counter raised for
// each; the first branch that closes every clause is the answer.
//
// The levels are frames of an explicit stack, so the search may nest as
// deep as there are clauses; the clauses a level has to refute are kept as
// one list in selection order with the removals of each level undone when
// it is left, so a level costs no copy of them.  A candidate pair's closure
// is decided once per level.  A level that fails is remembered by the
// clauses it had to refute and its substitution (as a mapping), which fix
// everything it does; meeting that state again fails at once without
// searching it, which changes nothing but the time (the level's own
// counter still counts every admissible unifier it tries).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "constructive/prefix/admissible.hpp"
#include "constructive/prefix/subst.hpp"
#include "constructive/prefix/unify.hpp"
#include "constructive/resolution/options.hpp"
#include "kit/memo.hpp"
#include "kit/budget.hpp"
#include "kit/pairs.hpp"

namespace morvane::resolution {

using prefix::Subst;
using prefix::Sym;
using prefix::Word;

struct Literal {
    std::uint32_t word;      // index into Problem::words
    std::uint32_t polarity;  // polarity, numbered by equality
    std::uint32_t atom;      // atom, numbered by equality
    bool one;                // the polarity equals 1
    bool falsum;             // the atom is falsum
};

struct Problem {
    const prefix::Kinds *kinds = nullptr;
    prefix::Ordering *ordering = nullptr;  // the tree order
    std::vector<Word> words;
    std::vector<Literal> literals;
    std::vector<std::uint32_t> clause_literals;  // the clauses' literals, one clause after the other
    std::vector<std::uint32_t> clause_ends;      // end of each clause in clause_literals

    std::size_t clauses() const { return clause_ends.size(); }
    std::span<const std::uint32_t> clause(std::size_t i) const {
        std::uint32_t from = i ? clause_ends[i - 1] : 0;
        return {clause_literals.data() + from, clause_ends[i] - from};
    }
    // Adds a clause; its literals are given in order.
    void add_clause(std::span<const std::uint32_t> lits) {
        clause_literals.insert(clause_literals.end(), lits.begin(), lits.end());
        clause_ends.push_back(std::uint32_t(clause_literals.size()));
    }
};

// A candidate: the positive and the negative literal of a complementary pair.
struct Candidate {
    std::uint32_t positive, negative;
};

// One resolution step of the derivation found.
struct Step {
    std::uint32_t clause;     // the clause closed
    Candidate pair;           // by this pair
    std::uint64_t number;     // its step number
    Subst subst;              // the substitution after it
};

class Search {
  public:
    Search(const Problem &p, Budget &budget, std::size_t memo_bytes = options::kMemoBytes);

    // Proved, Failed (no branch closes every clause), or why it stopped.
    // The first run lists every clause's candidates.
    Outcome run();

    // After Proved: the resolution steps along the successful branch, and
    // the number of the final step.
    const std::vector<Step> &steps() const { return found_; }
    std::uint64_t final_number() const { return final_; }
    const Subst &substitution() const { return final_subst_; }

    // Bytes the search takes for `clauses` clauses with `candidates`
    // candidates in all: its tables, and a branch as deep as it can grow
    // (every level removes a clause; a level holds a frame and a unifier).
    static double footprint(double clauses, double candidates) {
        return clauses * double(24 + sizeof(Frame) + sizeof(prefix::Unifier)) + candidates * 4;
    }

  private:
    // One level.  The clauses it still has to refute are those not removed
    // when it was entered; it removes those its substitution closes and
    // the one it selects, and puts them back when it is left.
    struct Frame {
        Subst subst;                 // the substitution in force
        std::uint64_t counter = 0;   // the level's step counter
        std::uint32_t selected = 0;
        std::uint32_t next = 0;      // next candidate of the selected clause
        bool trying = false;         // the unifier enumerates for candidate next - 1
        std::size_t undo = 0;        // removals of this level start here in removed_
        std::uint64_t key = 0;       // hash of the level's state when entered
        bool keyed = false;          // the state is small enough to remember
    };
    struct MemoKey {
        std::vector<std::uint32_t> removed;  // sorted
        Subst subst;
    };

    // The candidates and the order of selection; false when the budget
    // stopped it.
    bool prepare();
    // The candidates of a clause, in the prover's order.
    void candidates(std::span<const std::uint32_t> clause, std::vector<Candidate> &out);
    // Enters the level on top; false when it fails (or succeeds: `done_`) at once.
    bool enter(Frame &f);
    void leave(Frame &f);
    void remove(std::uint32_t clause);
    // Whether `pair` is closed under the substitution of the level that
    // asked last (indexed in `index_`).
    bool pair_closed(std::uint32_t pair);
    bool known_failure(const Frame &f);
    void remember_failure(const Frame &f);
    std::span<const std::uint32_t> cands(std::uint32_t clause) const {
        return {cand_pairs_.data() + cand_begin_[clause], cand_begin_[clause + 1] - cand_begin_[clause]};
    }

    const Problem &p_;
    Budget &budget_;
    ComplementaryPairs complementary_;
    // Candidates: every complementary pair once, each clause's as a run of pair numbers.
    std::vector<Candidate> pairs_;
    std::vector<std::uint32_t> cand_pairs_;
    std::vector<std::uint64_t> cand_begin_;
    std::vector<std::uint8_t> falsum_closed_;  // per clause: a falsum literal of polarity 1
    // Clauses by (number of candidates, index): the order of selection.
    std::vector<std::uint32_t> order_;
    std::vector<std::uint8_t> removed_flag_;
    std::vector<std::uint32_t> removed_;       // removals, in order
    std::uint64_t removed_hash_ = 0;           // of the removed set
    // Closure of each pair under the substitution of the level that asked
    // last (valid when its stamp is that level's).
    std::vector<std::uint64_t> pair_stamp_;
    std::vector<std::uint8_t> pair_value_;
    std::uint64_t stamp_ = 0;
    prefix::SubstIndex index_;  // the substitution of that level
    std::vector<Frame> stack_;
    std::vector<prefix::Unifier> unifiers_;    // one per level
    FailedStates<MemoKey> memo_;
    Word a_, b_;
    bool prepared_ = false;
    bool done_ = false;
    std::vector<Step> found_;
    std::uint64_t final_ = 0;
    Subst final_subst_;
};

}  // namespace morvane::resolution
