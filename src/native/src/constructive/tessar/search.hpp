// The mating search of the matrix prover, Python-free.
//
// Every path of the matrix must hold a connection (two leaves with equal
// atoms and opposite polarities, or a premise-side falsum leaf alone), and
// one prefix substitution must unify the prefixes of all connections and
// pass the admissibility test.  The search follows the prover's order to
// the letter: the open path with the fewest candidates (ties: the earlier
// path) is closed first, its candidates are tried in order, each with the
// unifiers of its prefixes in their fixed order, admissible ones only; the
// first success is the answer.
//
// On compact data: paths are runs of leaf numbers, each with a bitset of
// its leaves, and an index from every leaf to the paths through it tells
// which paths a connection closes.  A state of the search is the set of
// open paths with the current substitution; a state known to fail is
// remembered (by the connections and falsum choices that led to it, which
// fix the open paths, and by the substitution), so it is not searched again
// when another order of choices leads back to it.  That changes nothing
// but the time: a state's outcome depends on nothing else.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "constructive/matrix/paths.hpp"
#include "constructive/prefix/admissible.hpp"
#include "constructive/prefix/unify.hpp"
#include "kit/budget.hpp"

namespace morvane::tessar {

using prefix::Subst;
using prefix::Sym;
using prefix::Word;

inline constexpr std::uint32_t kFalsumEnd = ~std::uint32_t(0);

// A connection between two leaves (by leaf number); a falsum connection
// has kFalsumEnd as its negative end.
struct Conn {
    std::uint32_t positive, negative;
};

// What the search needs of one formula tree.
struct Problem {
    const prefix::Kinds *kinds = nullptr;
    prefix::Ordering *ordering = nullptr;        // the tree order, acyclic
    std::vector<std::uint32_t> atom;             // equality class of each leaf's formula
    std::vector<std::uint8_t> polarity;          // of each leaf
    std::vector<std::uint8_t> falsum;            // whether each leaf is falsum
    std::vector<const Word *> prefix;            // of each leaf
    const matrix::Paths *paths = nullptr;
};

class Search {
  public:
    // `memo_bytes`: how much memory the record of failed states may take
    // before it is dropped and begun again.
    Search(const Problem &p, Budget &budget, std::size_t memo_bytes = std::size_t(64) << 20);

    // Proved, Failed, or why the search stopped.
    Outcome run();

    const std::vector<Conn> &mating() const { return mating_; }
    const Subst &substitution() const { return result_; }

    // The candidates of a path, in the prover's order.
    static void candidates(const Problem &p, std::span<const std::uint32_t> path, std::vector<Conn> &out);

  private:
    struct Frame {
        std::uint32_t cursor;    // rank of the selected path
        std::uint32_t selected;  // the selected path
        std::vector<Conn> cands;
        std::uint32_t next = 0;  // next candidate
        bool trying = false;     // the unifier enumerates for cands[next - 1]
        Subst subst;
        std::size_t undo = 0;    // paths closed by the current choice start here in undo_
        bool falsum_choice = false;
        std::uint64_t key = 0;   // hash of the state at entry
    };
    struct MemoKey {
        std::vector<std::uint64_t> conns;  // sorted
        std::vector<std::uint32_t> falsum; // sorted selected paths closed by falsum connections
        Subst subst;
    };

    bool prepare();
    // Sets up `f` for its state; false when it fails at once.
    bool enter(Frame &f, std::uint32_t from_rank);
    void choose(Frame &f, const Conn &c);
    void unchoose(Frame &f, const Conn &c);
    std::uint64_t state_hash(const Subst &s) const;
    MemoKey state_key(const Subst &s) const;
    bool known_failure(std::uint64_t hash, const Subst &s) const;
    void remember_failure(std::uint64_t hash, const Subst &s);

    const Problem &p_;
    Budget &budget_;
    std::size_t memo_limit_;

    std::size_t words_ = 0;                   // bitset words per path
    std::vector<std::uint64_t> bits_;         // leaf bitsets of the paths
    std::vector<std::uint32_t> count_;        // candidates per path
    std::vector<std::uint32_t> order_;        // paths by (count, index)
    std::vector<std::uint32_t> through_first_, through_;  // paths through each leaf
    std::vector<std::uint8_t> closed_;
    std::vector<std::uint32_t> undo_;         // paths closed, in order

    // The choices on the current branch that fix the open paths.
    std::vector<std::uint64_t> chosen_conns_;
    std::vector<std::uint32_t> chosen_falsum_;
    std::uint64_t chosen_hash_ = 0;

    std::unordered_multimap<std::uint64_t, MemoKey> memo_;
    std::size_t memo_bytes_ = 0;

    std::vector<Frame> stack_;
    std::vector<prefix::Unifier> unifiers_;
    std::vector<Conn> mating_;
    Subst result_;
};

}  // namespace morvane::tessar
