// A formula tree made ready for a search over its paths, Python-free: the
// one set-up the matrix prover and the prefixed resolution prover share.
//
//   Problem p;
//   ... build p.tree (tree.hpp) ...
//   if (!p.prepare(view, budget)) ...       // the size of the paths, the tree order, the leaves
//   if (!memory_fits(p.paths_bytes() + mine)) ...
//   if (!p.list_paths(budget)) ...          // without the interpreter lock
//
// Per leaf (by leaf number, left to right) it keeps what a search compares:
// the equality class of the leaf's formula, whether it is falsum, its
// polarity and its prefix word (a span into the tree).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/matrix/paths.hpp"
#include "constructive/matrix/tree.hpp"
#include "constructive/prefix/admissible.hpp"
#include "kit/budget.hpp"

namespace morvane::matrix {

struct Problem {
    Tree tree;
    // The tree as a DAG for the paths, and their number and leaf entries
    // (floating point: they may be astronomical).
    std::vector<Node> nodes;
    double path_count = 0, path_entries = 0;
    // The tree order, declared acyclic.
    prefix::Ordering ordering;
    std::vector<std::uint32_t> atom;
    std::vector<std::uint8_t> falsum, polarity;
    std::vector<std::span<const Sym>> prefix;
    Paths paths;

    // Once `tree` is built from `view`: measures the paths and sets up the
    // tree order and the leaves, charging `budget`; false when it stopped.
    bool prepare(const View &view, Budget &budget);
    // The bytes the paths take once listed.
    double paths_bytes() const;
    // Lists the paths, charging `budget`; false when it stopped them (out
    // of memory among the reasons: `budget.outcome()` says which).
    bool list_paths(Budget &budget);
};

}  // namespace morvane::matrix
