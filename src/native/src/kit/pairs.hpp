// The complementary pairs of a run: the pairs of items (i, j), i < j, of
// equal class and different sign, in the order of the plain double loop
// (by i, then by j), found in time linear in the run and the pairs instead
// of in its square.  A path or a clause of the matrix method holds a leaf
// per atom of a long conjunction, and only a few of them pair up.
//
//   ComplementaryPairs pairs;
//   pairs.each(run.size(),
//              [&](std::size_t i) { return atom[run[i]]; },       // class, dense from 0
//              [&](std::size_t i) { return polarity[run[i]]; },   // sign
//              [&](std::size_t i) { ... },                        // before the pairs of i
//              [&](std::size_t i, std::size_t j) { ... });        // each pair
//
// Python-free; the scratch is kept between runs (a table over the classes,
// two numbers per item).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

class ComplementaryPairs {
  public:
    template <class ClassOf, class SignOf, class Item, class Pair>
    void each(std::size_t n, ClassOf class_of, SignOf sign_of, Item item, Pair pair) {
        next_.resize(n);
        skip_.resize(n);
        // From the right: next_[i] is the next item of i's class, skip_[i]
        // the next one of its class whose sign differs from i's.
        for (std::size_t i = n; i-- > 0;) {
            const std::size_t c = std::size_t(class_of(i));
            if (c >= head_.size()) head_.resize(c + 1, kNone);
            const std::uint32_t after = head_[c];
            next_[i] = after;
            if (after == kNone || sign_of(after) != sign_of(i))
                skip_[i] = after;
            else
                skip_[i] = skip_[after];
            head_[c] = std::uint32_t(i);
        }
        for (std::size_t i = 0; i < n; ++i) head_[std::size_t(class_of(i))] = kNone;
        // Each step emits a pair or ends: a run of i's own sign is passed
        // over in one jump.
        for (std::size_t i = 0; i < n; ++i) {
            item(i);
            const auto sign = sign_of(i);
            for (std::uint32_t j = skip_[i]; j != kNone;) {
                pair(i, std::size_t(j));
                const std::uint32_t k = next_[j];
                j = k == kNone || sign_of(k) != sign ? k : skip_[k];
            }
        }
    }

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    std::vector<std::uint32_t> head_, next_, skip_;
};

}  // namespace morvane
