// The term ordering that restricts resolution: a Knuth-Bendix ordering
// with every symbol and variable of weight one and symbols ranked by their
// store symbols (operator, name, arity, sort).  Atoms are compared as terms
// whose heads are the predicate symbols.
#pragma once

#include <cstdint>
#include <vector>

#include "prover/engine/terms.hpp"

namespace morvane::prover {

enum class Cmp : std::uint8_t { Less, Equal, Greater, Incomparable };

class Ordering {
  public:
    explicit Ordering(Terms &terms) : terms_(terms) {}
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

    Terms &terms_;
    std::vector<std::int32_t> counts_;
    std::vector<std::uint32_t> touched_;
    std::vector<Id> vars_;
};

}  // namespace morvane::prover
