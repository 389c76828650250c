// The paths through a matrix: every set of leaves chosen from the root down
// that passes through every child of a BETA or PSI position, through one
// child of an ALPHA position and through one of the two children of every
// copy of a PHI position, in the fixed order of the tree's Python face.
//
// The input is a DAG of `Node`s given children first; a path is a run of
// leaf numbers.  The number of paths grows as a product over the tree, so
// `measure` tells first how many there are and how much room they take,
// and `build` refuses to start when that is more than the caller allows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "constructive/matrix/tree.hpp"
#include "kit/budget.hpp"

namespace morvane::matrix {

struct Node {
    Type type;          // ATOM, ALPHA, BETA, PSI, PHI or OTHER_TYPE
    std::uint32_t leaf; // ATOM: its leaf number
    std::uint32_t first_child, child_count;  // into the children array
};

struct Paths {
    std::vector<std::uint32_t> leaves;  // all paths one after the other
    std::vector<std::uint64_t> ends;    // end of each path in `leaves`
    // The bytes `count` paths with `entries` leaves in all take.
    static double bytes(double count, double entries) { return count * 8 + entries * 4; }
    std::size_t size() const { return ends.size(); }
    std::span<const std::uint32_t> operator[](std::size_t i) const {
        std::uint64_t from = i ? ends[i - 1] : 0;
        return {leaves.data() + from, std::size_t(ends[i] - from)};
    }
};

// How many paths there are below `root` and how many leaf entries they
// hold in all (as floating-point numbers: they may be astronomical).
// Charges `budget` per node and stops (false) when it says so.
bool measure(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
             Budget &budget, double &count, double &entries);

// The paths below `root`.  Charges `budget` per entry written and stops
// (false) when it says so.
bool build(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
           Budget &budget, Paths &out);

// `build`, with running out of memory as one more reason to stop: false with
// `budget.outcome()` OutOfMemory then.
bool list_paths(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
                Budget &budget, Paths &out);

// The nodes of a tree built by tree.hpp, indexed like its positions, into
// `nodes`.  Charges `budget` per node and stops (false) when it says so.
bool nodes_of(const Tree &t, Budget &budget, std::vector<Node> &nodes);

}  // namespace morvane::matrix
