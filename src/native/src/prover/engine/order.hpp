// The term ordering that restricts resolution: a Knuth-Bendix ordering
// with every symbol and variable of weight one.  Symbols are ranked by how
// rarely they occur in the input clauses (the rarest is the greatest), ties
// and symbols not counted by their store symbols (operator, name, arity,
// sort).  Atoms are compared as terms whose heads are the predicate
// symbols.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "prover/engine/terms.hpp"

namespace morvane::prover {

enum class Cmp : std::uint8_t { Less, Equal, Greater, Incomparable };

class Ordering {
  public:
    explicit Ordering(Terms &terms) : terms_(terms) {}
    // Counts the head symbols of `t` towards the ranking.
    void count_symbols(Id t);
    // Fixes the ranking from the counts.
    void rank();
    // Compares two terms or atoms of one clause.  Deep terms that would
    // outgrow the stack compare as incomparable, which only ever lets more
    // inferences through.
    Cmp compare(Id s, Id t);

  private:
    Cmp kbo(Id s, Id t, int depth);
    // Variable balance: counts[x] += sign for every occurrence of x in t.
    void count(Id t, int sign);
    bool balance(int sign) const;  // every count * sign >= 0
    int precedence(Id s, Id t) const;
    static std::uint64_t head_key(const store::Node &n);

    Terms &terms_;
    std::vector<std::int32_t> counts_;
    std::vector<std::uint32_t> touched_;
    std::vector<Id> vars_;
    std::unordered_map<std::uint64_t, std::uint64_t> frequency_;
    std::unordered_map<std::uint64_t, std::uint32_t> rank_;  // head -> rank, greater is greater
};

}  // namespace morvane::prover
