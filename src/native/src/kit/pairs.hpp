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
// Two more walks share the scratch: `across` gives the complementary pairs
// of two runs, an item of the first with an item of the second (binary
// resolution of two clauses), and `alike` the pairs of equal class in one
// run (factoring), both in the order of the plain double loop and in time
// linear in the runs and the pairs.
//
// Python-free; the scratch is kept between runs (a table over the classes,
// two or three numbers per item), and the table is clear again before the
// first callback, so that a walk a callback leaves by an exception leaves
// it usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

class ComplementaryPairs {
  public:
    template <class ClassOf, class SignOf, class Item, class Pair>
    void each(std::size_t n, ClassOf class_of, SignOf sign_of, Item item, Pair pair) {
        chain(n, class_of, sign_of);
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

    // The pairs (i, j), i of the first run (n1 items) and j of the second
    // (n2 items), of equal class and different sign, by i, then by j.
    template <class ClassOf1, class SignOf1, class ClassOf2, class SignOf2, class Item, class Pair>
    void across(std::size_t n1, ClassOf1 class_of1, SignOf1 sign_of1, std::size_t n2, ClassOf2 class_of2,
                SignOf2 sign_of2, Item item, Pair pair) {
        chain(n2, class_of2, sign_of2);
        // first_[i]: the first item of the second run that pairs with i.
        first_.resize(n1);
        for (std::size_t i = 0; i < n1; ++i) {
            const std::size_t c = std::size_t(class_of1(i));
            std::uint32_t j = c < head_.size() ? head_[c] : kNone;
            if (j != kNone && !(sign_of2(j) != sign_of1(i))) j = skip_[j];
            first_[i] = j;
        }
        for (std::size_t j = 0; j < n2; ++j) head_[std::size_t(class_of2(j))] = kNone;
        for (std::size_t i = 0; i < n1; ++i) {
            item(i);
            const auto sign = sign_of1(i);
            for (std::uint32_t j = first_[i]; j != kNone;) {
                pair(i, std::size_t(j));
                const std::uint32_t k = next_[j];
                j = k == kNone || sign_of2(k) != sign ? k : skip_[k];
            }
        }
    }

    // The pairs (i, j), i < j, of equal class, by i, then by j.
    template <class ClassOf, class Item, class Pair>
    void alike(std::size_t n, ClassOf class_of, Item item, Pair pair) {
        chain(n, class_of, [](std::size_t) { return 0; });
        for (std::size_t i = 0; i < n; ++i) head_[std::size_t(class_of(i))] = kNone;
        for (std::size_t i = 0; i < n; ++i) {
            item(i);
            for (std::uint32_t j = next_[i]; j != kNone; j = next_[j]) pair(i, std::size_t(j));
        }
    }

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);

    // From the right: head_[c] the first item of class c, next_[i] the next
    // item of i's class, skip_[i] the next one of its class whose sign
    // differs from i's.  The caller clears head_ afterwards.
    template <class ClassOf, class SignOf>
    void chain(std::size_t n, ClassOf class_of, SignOf sign_of) {
        next_.resize(n);
        skip_.resize(n);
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
    }

    std::vector<std::uint32_t> head_, next_, skip_, first_;
};

}  // namespace morvane
