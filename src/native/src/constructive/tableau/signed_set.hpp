// The signed formulas of a branch, one set for all its worlds: keys
// (world, sign, formula) in an open-addressing table with linear probing.
// Its size follows what the branch holds, where a bit set per world over
// every formula would take the product of the worlds and the formulas (a
// branch of many worlds each holding a few formulas of a long target).
// Python-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/hash.hpp"

namespace morvane::tableau {

class SignedSet {
  public:
    static std::uint64_t key(std::uint32_t world, bool sign, std::uint32_t formula) {
        return (std::uint64_t(world) << 33) | (std::uint64_t(formula) << 1) | (sign ? 1 : 0);
    }

    bool contains(std::uint64_t k) const {
        if (slots_.empty()) return false;
        for (std::size_t i = home(k);; i = (i + 1) & mask()) {
            if (slots_[i] == k) return true;
            if (slots_[i] == kEmpty) return false;
        }
    }

    // Adds `k`; false when it was there already.  `grew` is increased by the
    // bytes the table grew by.
    bool add(std::uint64_t k, std::size_t &grew) {
        if (2 * (count_ + 1) > slots_.size()) grow(grew);
        std::size_t i = home(k);
        for (; slots_[i] != kEmpty; i = (i + 1) & mask())
            if (slots_[i] == k) return false;
        slots_[i] = k;
        ++count_;
        return true;
    }

    // Removes `k`, which is in the set; the keys after it in its run move
    // back, so that no search stops short of them.
    void erase(std::uint64_t k) {
        std::size_t i = home(k);
        while (slots_[i] != k) i = (i + 1) & mask();
        for (std::size_t j = (i + 1) & mask(); slots_[j] != kEmpty; j = (j + 1) & mask()) {
            const std::size_t h = home(slots_[j]);
            // Whether slot j's key may not move to the hole at i: its home
            // lies cyclically in (i, j].
            if (i <= j ? (i < h && h <= j) : (i < h || h <= j)) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = kEmpty;
        --count_;
    }

  private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::uint64_t k) const { return std::size_t(mix64(k)) & mask(); }

    void grow(std::size_t &grew) {
        std::vector<std::uint64_t> old(slots_.empty() ? 64 : 2 * slots_.size(), kEmpty);
        old.swap(slots_);
        grew += (slots_.size() - old.size()) * sizeof(std::uint64_t);
        for (std::uint64_t k : old) {
            if (k == kEmpty) continue;
            std::size_t i = home(k);
            while (slots_[i] != kEmpty) i = (i + 1) & mask();
            slots_[i] = k;
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace morvane::tableau
