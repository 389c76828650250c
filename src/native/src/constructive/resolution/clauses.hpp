// The clauses of the prefixed resolution prover, Python-free: literals and
// words numbered by content, and the clauses of the paths of a matrix
// problem (matrix/problem.hpp), one a path, its literals in path order and
// each once.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "constructive/matrix/problem.hpp"
#include "constructive/resolution/search.hpp"
#include "kit/budget.hpp"

namespace morvane::resolution {

// Numbers the words and literals of `p` by content, adding each new one.
class Numbering {
  public:
    explicit Numbering(Problem &p) : p_(p) {}
    std::uint32_t word(const Word &w);
    // The literal's number, and whether it is new.
    std::pair<std::uint32_t, bool> literal(const Literal &l);

  private:
    struct WordHash {
        std::size_t operator()(const Word &w) const;
    };
    Problem &p_;
    std::unordered_map<Word, std::uint32_t, WordHash> words_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> literals_;
};

// The clauses of the listed paths of `m` into `out` (its kinds and order
// those of `m`), with the leaf of each literal's first occurrence, in
// literal order.  Charges `budget`; false when it stopped the work.
bool clauses_of_paths(matrix::Problem &m, Budget &budget, Problem &out, std::vector<std::uint32_t> &literal_leaf);

}  // namespace morvane::resolution
