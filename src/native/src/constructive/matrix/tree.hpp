// The polarised formula tree of the prefixed matrix method, Python-free.
//
// The formulas come as a `View`: a DAG of nodes (conjunction, disjunction,
// implication, atom, or another kind the tree does not take apart), atoms
// numbered by equality class.  `build` decomposes the goal at polarity 0 and
// every premise at polarity 1 into positions with types and prefix words,
// copying every premise-side implication `multiplicity` times, and invents
// the prefix symbols: the root constant c0, a constant for every goal-side
// implication, a variable for every copy of a premise-side implication and
// for every premise-side atom other than falsum and verum.  Ids, symbols and
// the order of the lists are those of the tree's Python face.
//
// A tree can be far larger than its formulas (each premise-side implication
// repeats its subtrees `multiplicity` times, nested ones multiply), so
// `measure` counts it first, exactly and without building it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/prefix/subst.hpp"
#include "kit/budget.hpp"

namespace morvane::matrix {

using prefix::Sym;
using prefix::Word;
inline constexpr std::uint32_t kNone = ~std::uint32_t(0);

// Position types, in the order of the Python enumeration.
enum Type : std::uint8_t { ALPHA = 0, BETA = 1, PHI = 2, PSI = 3, ATOM = 4, OTHER_TYPE = 5 };

enum Shape : std::uint8_t { AND, OR, IMPLIES, ATOMIC, OTHER };
enum AtomFlag : std::uint8_t { FALSUM = 1, VERUM = 2 };

struct ViewNode {
    Shape shape;
    std::uint8_t flags;     // AtomFlag, for atoms
    std::uint32_t left, right;  // view nodes of the sides (connectives)
    std::uint32_t atom;     // equality class of an atom (or of another node)
};

struct View {
    std::vector<ViewNode> nodes;
};

struct Position {
    std::uint32_t id;
    std::uint32_t node;      // view node of its formula
    std::uint8_t polarity;
    Type type;
    std::uint32_t prefix;    // index into the tree's prefixes
    std::uint32_t parent;    // position index or kNone
    std::uint32_t first_child, child_count;  // into Tree::children
    Sym symbol;              // introduced here, or prefix::kNoSym
};

struct Tree {
    // Symbols in the order they were made: c0 first.  Their names are
    // "c" or "V" followed by `number`.
    prefix::Kinds kinds;
    std::vector<std::uint32_t> number;
    // Tree order edges (parent, child), in the order they were added.
    std::vector<std::pair<Sym, Sym>> edges;
    // Prefix words one after the other; prefix i ends at prefix_end[i].
    // Prefix 0 is the initial word c0; every other one was made by a new
    // symbol, in the order of the symbols.
    std::vector<Sym> prefix_syms;
    std::vector<std::uint64_t> prefix_end;
    std::vector<Position> positions;   // index = id - 1
    std::vector<std::uint32_t> children;
    std::vector<std::uint32_t> completed;  // positions, children before their parent (the root last)
    std::vector<std::uint32_t> leaves;     // ATOM positions, left to right
    std::uint32_t root = kNone;
    std::uint32_t multiplicity = 1;
    std::uint32_t constants = 0, variables = 0;  // the counters

    std::span<const std::uint32_t> kids(const Position &p) const {
        return {children.data() + p.first_child, p.child_count};
    }
    std::span<const Sym> prefix(std::uint32_t i) const {
        std::uint64_t from = i ? prefix_end[i - 1] : 0;
        return {prefix_syms.data() + from, std::size_t(prefix_end[i] - from)};
    }
    std::size_t prefix_count() const { return prefix_end.size(); }
    std::size_t memory_bytes() const;
};

// The size of a tree before it is built (floating point: it may be
// astronomical).
struct Size {
    double positions = 0;    // the synthetic root included
    double leaves = 0;
    double prefixes = 0;     // prefix words: the initial one and one per new symbol
    double prefix_syms = 0;  // their symbols in all
    // The bytes `build` allocates for it.
    double bytes() const;
};

// The size of the tree of `target` with `premises` at `multiplicity` (any
// value from 1; larger values than a tree can hold are fine here).
Size measure(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises, double multiplicity);

// Builds the tree of `target` (a view node) with `premises` (view nodes, in
// order) at `multiplicity` (at least 1).  Iterative: any depth.  The caller
// measures first and hands in the `size` measured, which `build` allocates
// at once.  Charges `budget` per position and stops (false, the tree left
// unfinished) when it says so.
bool build(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises,
           std::uint32_t multiplicity, const Size &size, Budget &budget, Tree &out);

}  // namespace morvane::matrix
