// The record of failed states that a backtracking search keeps, bounded in
// bytes: once a new entry would pass the bound, the record starts afresh
// (the search stays correct, it only forgets).  Entries are found by a
// 64-bit hash of the state and confirmed by comparing the states.
//
//   FailedStates<State> failed(64 << 20);
//   if (failed.contains(hash, [&](const State &s) { return s == here; })) ...
//   failed.insert(hash, std::move(state), bytes_of(state));
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace morvane {

template <class State>
class FailedStates {
  public:
    explicit FailedStates(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Whether a state with `hash` for which `same(state)` holds is recorded.
    // `same` is asked only when some state has that hash.
    template <class Same>
    bool contains(std::uint64_t hash, Same &&same) const {
        auto [from, to] = map_.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (same(it->second)) return true;
        return false;
    }
    // Whether any state with `hash` is recorded (before building the key).
    bool any(std::uint64_t hash) const { return map_.count(hash) != 0; }

    // Records `state`, which takes about `bytes` of memory.
    void insert(std::uint64_t hash, State state, std::size_t bytes) {
        if (bytes_ + bytes > max_bytes_) {
            map_.clear();
            bytes_ = 0;
        }
        map_.emplace(hash, std::move(state));
        bytes_ += bytes;
    }

    std::size_t bytes() const { return bytes_; }

  private:
    std::unordered_multimap<std::uint64_t, State> map_;
    std::size_t bytes_ = 0;
    std::size_t max_bytes_;
};

}  // namespace morvane
