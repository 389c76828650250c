// Sorts of many-sorted logic as plain C++ values.
//
// A sort is a primitive sort named by a string, a parameterized sort (a
// constructor name over a list of sorts) or a function sort (argument sorts
// to a result sort).  A sort refers to the sorts it was built from by
// pointer; whoever owns the sorts keeps those alive as long as the sorts
// built from them.  Sorts are immutable and built bottom-up, so the graph is
// acyclic, but it may share: the same sort may stand at many places, and a
// chain of n constructions can describe a tree of 2^n leaves.
//
// Nothing here recurses: the hash is computed once, from the parameters'
// cached hashes, and equality and the text walk with explicit stacks, so
// sorts of any depth are safe; equality counts its pairs against a budget,
// so that a long comparison can be stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kit/budget.hpp"

namespace morvane::sorts {

enum class Shape : std::uint8_t { Primitive, Parameterized, Function };

class Sort {
  public:
    static Sort primitive(std::string name);
    static Sort parameterized(std::string name, std::vector<const Sort *> params);
    // The codomain is kept as the last parameter.
    static Sort function(std::vector<const Sort *> domain, const Sort *codomain);

    Shape shape() const { return shape_; }
    // The name of a primitive sort or of a constructor; empty for functions.
    const std::string &label() const { return label_; }
    // Parameters of a parameterized sort; for a function sort the domain
    // followed by the codomain.
    std::span<const Sort *const> params() const { return params_; }
    std::span<const Sort *const> domain() const;  // function sorts only
    const Sort *codomain() const;                 // function sorts only

    // Hash consistent with `equal`, computed at construction.
    std::size_t hash() const { return hash_; }
    // Length in bytes of `write_text`'s output (saturates at SIZE_MAX).
    std::size_t text_length() const { return text_length_; }

  private:
    Sort(Shape shape, std::string label, std::vector<const Sort *> params);

    Shape shape_;
    std::string label_;
    std::vector<const Sort *> params_;
    std::size_t hash_ = 0;
    std::size_t text_length_ = 0;
};

// Structural equality: same shape, label and parameters, compared pairwise.
// With a `budget`, every pair compared is a unit of its work, so that its
// poll runs during a long comparison; when the budget stops, the answer is
// false and `budget->stopped()` says why.
bool equal(const Sort &a, const Sort &b, Budget *budget = nullptr);

// Appends the text of `s`: "Ind", "List[Ind]", "Map[Ind, Nat]", "(Ind, Nat) -> Bool",
// "() -> Ind".  The text of a shared sort is written at every place it stands.
void write_text(const Sort &s, std::string &out);

}  // namespace morvane::sorts
