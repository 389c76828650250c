// The admissibility test of a prefix substitution: the ordering of the
// formula tree (each symbol before the symbols introduced directly below
// it) joined with the ordering the substitution induces (each symbol of a
// variable's value, other than the variable itself, before that variable)
// must have no directed cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "constructive/prefix/subst.hpp"

namespace morvane::prefix {

class Ordering {
  public:
    // `symbols` nodes (symbol ids below it), no edges.
    void reset(std::size_t symbols);
    std::size_t symbols() const { return n_; }
    // The tree edge parent -> child; edges are added before the first test.
    void add_edge(Sym parent, Sym child);
    // Declares that the tree edges form no cycle, so that only cycles
    // through a substitution edge need to be looked for.
    void set_acyclic(bool acyclic) { acyclic_ = acyclic; }

    // Whether the tree edges together with the edges of `s` are acyclic.
    // Every symbol of `s` must be below symbols().
    bool admissible(const Subst &s);

    std::size_t memory_bytes() const;

  private:
    void seal();

    // Tree edges, gathered first and then laid out by source.
    std::vector<std::pair<Sym, Sym>> edges_;
    std::size_t n_ = 0;
    std::vector<std::uint32_t> first_;  // first edge of each node in targets_, n + 1 entries once sealed
    std::vector<Sym> targets_;
    bool sealed_ = false;
    bool acyclic_ = false;
    // Scratch of one test.
    std::vector<std::uint32_t> extra_first_, extra_fill_;
    std::vector<Sym> extra_targets_;
    std::vector<std::uint8_t> colour_;
    std::vector<std::pair<Sym, std::uint32_t>> stack_;
};

}  // namespace morvane::prefix
