// Hashing of the searches' keys: one mixing function and one way to fold a
// value into a running hash, so that every table of the engines spreads its
// keys alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvane {

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

// A bijective mix of 64 bits (the finaliser of splitmix64): every input bit
// reaches every output bit.
inline constexpr std::uint64_t mix64(std::uint64_t x) {
    x += kGoldenGamma;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// `h` with `v` folded in; the order of the values counts.
inline constexpr std::uint64_t hash_combine(std::uint64_t h, std::uint64_t v) {
    h ^= v + kGoldenGamma + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDULL;
}

// A hash of a (pointer, number) or (pointer, pointer) pair, for tables
// keyed by an object and a context.  Addresses are spread enough already:
// one multiplication suffices, and these tables sit in the walks' inner
// loops, where a full mix would cost more than the lookup it serves.
template <class Pair>
struct PairHash {
    std::size_t operator()(const Pair &k) const {
        return std::hash<const void *>()(k.first) ^ std::size_t(std::uint64_t(k.second) * kGoldenGamma);
    }
};

}  // namespace morvane
