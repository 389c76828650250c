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
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/prefix/subst.hpp"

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
    std::uint32_t prefix;    // index into Tree::prefixes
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
    std::vector<Word> prefixes;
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
    std::size_t memory_bytes() const;
};

// Builds the tree of `target` (a view node) with `premises` (view nodes, in
// order) at `multiplicity` (at least 1).  Iterative: any depth.  False when
// the tree would outgrow `max_positions`.
bool build(const View &view, std::uint32_t target, std::span<const std::uint32_t> premises,
           std::uint32_t multiplicity, std::size_t max_positions, Tree &out);

}  // namespace morvane::matrix
