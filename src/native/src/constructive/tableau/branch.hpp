// One branch of a tableau: its worlds, the relation between them, the
// formulas signed true and false at each world, and which rule instances
// were applied.  Python-free.
//
// The branch keeps everything in insertion order: a world's true and false
// formulas and its successors are lists (with one set of the signed
// formulas of every world for membership, signed_set.hpp), so
// the scan for the next rule instance is the same in every process.  A
// branching rule does not copy the branch: every change is written to a
// trail, and the search undoes the left branch's changes (`undo`) before it
// starts the right one.
//
// What a rule instance is and whether it was applied is kept per world and
// phase: the positions of the world's formulas that the phase takes, in
// order, and a cursor.  The scan always takes the first instance not applied
// yet, so the applied instances of a phase at a world are a prefix of its
// list; for T_Not and T_Imp, which act once per successor, each formula
// counts the successors it has acted on (again a prefix, of the successor
// list), and the cursor stops at the first formula with successors left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "constructive/tableau/formulas.hpp"
#include "constructive/tableau/signed_set.hpp"

namespace morvane::tableau {

using World = std::uint32_t;

// A rule instance: the phase, the world of its formula, the formula's
// position in the world's list of that sign, and for T_Not and T_Imp the
// accessible world it acts on (the formula's world otherwise).
struct Instance {
    Phase phase;
    World world;
    std::uint32_t pos;
    World target;
};

enum class ClashKind : std::uint8_t { Falsum, Verum, Complementary };

struct Clash {
    World world;
    Id formula;
    ClashKind kind;
};

class Branch {
  public:
    struct Item {
        Id formula;
        std::uint32_t done;  // T_Not, T_Imp: successors acted on
    };

    explicit Branch(const Formulas &formulas);

    std::uint32_t world_count() const { return world_count_; }
    // A new world (number world_count() before the call), its own successor.
    World new_world();
    // Makes `target`, the newest world (without successors but itself),
    // accessible from `source` and from every world below it, and copies the
    // true formulas of the worlds below it to it, those of the lowest world
    // first.  Every pair of the relation thus goes from an older world to a
    // newer one.
    void add_relation(World source, World target);
    // Signs `f` true at `w` and at every successor of `w`.
    void add_true(World w, Id f);
    // Signs `f` false at `w`.
    void add_false(World w, Id f) { insert(false, w, f); }

    std::span<const Item> items(bool sign, World w) const { return worlds_[w].items[sign]; }
    // The worlds accessible from `w`: `w` first, then in the order they
    // were made.  The relation is reflexive and transitive.
    std::span<const World> successors(World w) const { return worlds_[w].succ; }

    // The first instance not applied yet, in scan order; world-making
    // phases only when `may_make_worlds`.  False when there is none.
    bool first_instance(bool may_make_worlds, Instance &out) const;
    void mark_applied(const Instance &inst);
    // Applied instances, for handing the branch to Python: the positions
    // (in the world's list of the phase's sign) of the formulas whose
    // instance of `phase` was applied, and for T_Not and T_Imp the number of
    // successors each has acted on (`Item::done`).
    std::span<const std::uint32_t> applied(Phase phase, World w) const {
        const auto &l = worlds_[w].lists[phase];
        return {l.data(), is_per_world(phase) ? l.size() : worlds_[w].cursor[phase]};
    }

    bool has_clash() const { return clash_count_ > 0; }
    // The clash the search reports: the first world with one; there falsum
    // signed true, else verum signed false, else the first true formula
    // that is also false.  Only when has_clash().
    Clash clash() const;

    // Work done since the last call (for the search budget).
    std::uint64_t take_work() {
        std::uint64_t w = work_;
        work_ = 0;
        return w;
    }

    std::size_t mark() const { return trail_.size(); }
    void undo(std::size_t mark);
    // The bytes the branch's buffers take: counted as they grow (they never
    // shrink: undone changes and unused worlds keep their room).
    std::size_t memory_bytes() const { return bytes_; }

  private:
    using Bits = std::vector<std::uint64_t>;
    void set(Bits &b, std::uint32_t i) {
        if ((i >> 6) >= b.size()) {
            const std::size_t room = b.capacity();
            b.resize((i >> 6) + 1, 0);
            bytes_ += (b.capacity() - room) * sizeof(std::uint64_t);
        }
        b[i >> 6] |= std::uint64_t(1) << (i & 63);
    }
    // v.push_back(x), counting what the buffer of `v` grows by.
    template <class T>
    void push(std::vector<T> &v, const T &x) {
        const std::size_t room = v.capacity();
        v.push_back(x);
        bytes_ += (v.capacity() - room) * sizeof(T);
    }
    static void clear(Bits &b, std::uint32_t i) { b[i >> 6] &= ~(std::uint64_t(1) << (i & 63)); }

    struct WorldData {
        std::vector<Item> items[2];  // [false], [true]
        std::vector<World> succ;
        std::vector<World> below;    // the worlds it is a successor of but itself, ascending
        std::array<std::vector<std::uint32_t>, N_PHASES> lists;
        std::array<std::uint32_t, N_PHASES> cursor{};
        std::uint32_t falsum_true = 0, verum_false = 0, both = 0;
    };

    enum class Op : std::uint8_t { Insert, Successor, Cursor, Done, NewWorld };
    struct Undo {
        Op op;
        std::uint8_t a;  // Insert: sign; Cursor: phase
        World world;
        std::uint32_t value;  // Cursor, Done: the old value; Done: position in `value2`
        std::uint32_t value2;
    };

    void insert(bool sign, World w, Id f);
    void add_successor(World x, World u);
    void set_cursor(Phase p, World w, std::uint32_t value);
    void refresh(Phase p, World w);

    bool has(bool sign, World w, Id f) const { return signed_.contains(SignedSet::key(w, sign, f)); }

    const Formulas &formulas_;
    SignedSet signed_;  // the signed formulas of every world
    std::vector<WorldData> worlds_;  // the first world_count_ are in use; the rest keep their memory
    std::uint32_t world_count_ = 0;
    std::array<Bits, N_PHASES> pending_;  // worlds with an instance left, per phase
    std::uint64_t clash_count_ = 0;
    std::vector<Undo> trail_;
    std::uint64_t work_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace morvane::tableau
