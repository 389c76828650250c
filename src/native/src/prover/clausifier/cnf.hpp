// The clauses of a formula in negation normal form without quantifiers,
// computed without Python: the formula is a DAG of conjunctions and
// disjunctions over literals, and its clauses are what distributing
// disjunction over conjunction and reading off the conjuncts gives, in the
// same order.  A clause holds each literal once, in order of first
// occurrence; clauses that hold a literal and its complement are left out
// (no clause of the result could contain them).
//
//   cnf::Graph g;
//   auto a = g.literal(cnf::lit(0, true)), b = g.literal(cnf::lit(1, false));
//   auto root = g.node(cnf::Graph::OR, a, g.node(cnf::Graph::AND, a, b));
//   cnf::Clauses out;
//   Outcome o = cnf::clausify(g, root, budget, memory_limit, footprint, out);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/budget.hpp"

namespace morvane::clausifier::cnf {

// A literal: atom number times two, plus one when negative.
using Lit = std::uint32_t;
inline Lit lit(std::uint32_t atom, bool positive) { return atom * 2 + (positive ? 0 : 1); }
inline std::uint32_t atom_of(Lit l) { return l >> 1; }
inline bool is_positive(Lit l) { return (l & 1) == 0; }

class Graph {
  public:
    enum Op : std::uint8_t { LIT, AND, OR };
    struct Node {
        Op op;
        std::uint32_t a, b;  // LIT: a the literal; AND, OR: the children (made before)
    };
    std::uint32_t literal(Lit l) { return add({LIT, l, 0}); }
    std::uint32_t node(Op op, std::uint32_t a, std::uint32_t b) { return add({op, a, b}); }
    const std::vector<Node> &nodes() const { return nodes_; }
    std::uint32_t atoms = 0;  // one more than the largest atom number

  private:
    std::uint32_t add(Node n) {
        nodes_.push_back(n);
        return std::uint32_t(nodes_.size() - 1);
    }
    std::vector<Node> nodes_;
};

// The result: clause i is pool[begin[i] .. begin[i + 1]).
struct Clauses {
    std::vector<Lit> pool;
    std::vector<std::size_t> begin{0};
    std::size_t size() const { return begin.size() - 1; }
};

// What the caller makes of the clauses, in bytes (estimates): `fixed`
// once, `per_clause` for every clause, and `per_literal[a]` for every
// literal of atom `a` in a clause.
struct Footprint {
    std::size_t fixed = 0;
    std::size_t per_clause = 0;
    std::vector<std::size_t> per_literal;  // by atom number
};

// Computes the clauses of `root`.  `memory_limit` bounds the bytes the
// computation and the objects later made of its clauses (`objects`) may
// take.  Returns Proved when done; Interrupted (the budget's poll said
// stop), OutOfMemory otherwise.
Outcome clausify(const Graph &g, std::uint32_t root, Budget &budget, std::size_t memory_limit,
                 const Footprint &objects, Clauses &out);

}  // namespace morvane::clausifier::cnf
