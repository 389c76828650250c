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
// On compact data: paths are runs of leaf numbers, named by their rank in
// the order of the search; for every leaf a bitset over the ranks (or, when
// that would be sparse, a list of ranks) tells which paths run through it,
// so a connection closes the open paths in the intersection of its two
// ends' sets, and the first open path is the first zero of the closed set.
// A state of the search is the set of
// open paths with the current substitution; a state known to fail is
// remembered (by the connections and falsum choices that led to it, which
// fix the open paths, and by the substitution), so it is not searched again
// when another order of choices leads back to it.  That changes nothing
// but the time: a state's outcome depends on nothing else.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "constructive/matrix/problem.hpp"
#include "constructive/tessar/options.hpp"
#include "constructive/prefix/admissible.hpp"
#include "constructive/prefix/unify.hpp"
#include "kit/budget.hpp"
#include "kit/memo.hpp"
#include "kit/memory.hpp"
#include "kit/pairs.hpp"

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

// What the search needs of one formula tree: its paths and, per leaf, the
// atom class, falsum flag, polarity and prefix word (matrix/problem.hpp).
using Problem = matrix::Problem;

class Search {
  public:
    // `memo_bytes`: how much memory the record of failed states may take
    // before it is dropped and begun again.
    Search(Problem &p, Budget &budget, std::size_t memo_bytes = options::kMemoBytes);

    // Proved, Failed, or why the search stopped.
    Outcome run();

    const std::vector<Conn> &mating() const { return mating_; }
    const Subst &substitution() const { return result_; }

    // The bytes a search over `paths` paths with `entries` leaves in all,
    // of `leaves` leaves, takes beside the paths themselves, before its
    // branch grows (floating point: the numbers may be astronomical).
    static double memory_bytes(double paths, double leaves, double entries);

  private:
    struct Frame {
        std::uint32_t cursor = 0;    // rank of the selected path
        std::uint32_t selected = 0;  // the selected path
        std::vector<Conn> cands;
        std::uint32_t next = 0;  // next candidate
        bool trying = false;     // the unifier enumerates for cands[next - 1]
        // The substitution in force: the unifier the parent level found,
        // which stays as it is while this level lives (for the root, the
        // empty substitution).
        const Subst *subst = nullptr;
        std::size_t undo = 0;    // the bits closed by the current choice start here in undo_
        bool falsum_choice = false;
        std::uint64_t key = 0;   // hash of the state at entry
        std::size_t bytes = 0;   // what it holds, counted in frame_bytes_
    };
    struct MemoKey {
        std::vector<std::uint64_t> conns;  // sorted
        std::vector<std::uint32_t> falsum; // sorted selected paths closed by falsum connections
        Subst subst;
    };

    bool prepare();
    // The candidates of a path, in the prover's order.
    void candidates(std::span<const std::uint32_t> path, std::vector<Conn> &out);
    // Counts a frame's memory; false (and the outcome OutOfMemory) when the
    // branch has grown too large for the memory left.
    bool hold(Frame &f);
    // The rank of the first open path from `from_rank` on (the number of
    // paths when there is none).
    std::uint32_t first_open(std::uint32_t from_rank) const;
    // Sets up `f` for its state; false when it fails at once.
    bool enter(Frame &f, std::uint32_t from_rank);
    void choose(Frame &f, const Conn &c);
    void unchoose(Frame &f, const Conn &c);
    std::uint64_t state_hash(const Subst &s) const;
    MemoKey state_key(const Subst &s) const;
    bool known_failure(std::uint64_t hash, const Subst &s) const;
    void remember_failure(std::uint64_t hash, const Subst &s);

    Problem &p_;
    Budget &budget_;

    ComplementaryPairs pairs_;
    std::vector<std::uint32_t> count_;        // candidates per path
    bool hopeless_ = false;                   // some path has no candidate
    std::vector<std::uint32_t> order_;        // paths by (count, index): the path of each rank
    // The closed paths are a bitset over ranks, `words_` words.  The paths
    // through each leaf are a bitset too (dense_), or else a list of ranks.
    static bool dense(double paths, double leaves, double entries);
    std::size_t words_ = 0;
    bool dense_ = true;
    std::vector<std::uint64_t> through_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> span_;  // the words of each leaf's set that are not zero
    std::vector<std::uint64_t> list_first_;
    std::vector<std::uint32_t> list_;
    std::vector<std::uint64_t> closed_;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> undo_;  // bits closed by the choices, in order

    // The choices on the current branch that fix the open paths.
    std::vector<std::uint64_t> chosen_conns_;
    std::vector<std::uint32_t> chosen_falsum_;
    std::uint64_t chosen_hash_ = 0;

    FailedStates<MemoKey> memo_;
    // What the frames of the current branch hold, and when to look at the
    // memory the system has left again.
    std::size_t frame_bytes_ = 0, next_look_ = kSmallRequest;

    std::vector<Frame> stack_;
    // One unifier per level, never moved: the level below reads its
    // current unifier in place.
    std::deque<prefix::Unifier> unifiers_;
    const Subst empty_;
    std::vector<Conn> mating_;
    Subst result_;
};

}  // namespace morvane::tessar
