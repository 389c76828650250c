/*
 * Checks memory only when a running count reaches its next threshold, keeping the usual call
 * cheap.
 */
#include "kit/growth.hpp"

#include <algorithm>

#include "kit/memory.hpp"
#include "kit/nothrow.hpp"

namespace morvane {

bool Growth::look() {
    // At 16384 objects the next look moves to 32768, the size tested here.
    next_look_ = 2 * count_;
    if (memory_fits(2.0 * double(count_) * bytes_each_)) return true;
    raise_does_not_fit(what_);
    return false;
}

bool Held::hold(std::size_t n) {
    count_ += n;
    if (count_ < next_look_) return true;
    if (!memory_fits(2.0 * double(count_) * bytes_each_)) {
        // Taken back so that a refused hold needs no release.
        count_ -= n;
        raise_does_not_fit(what_);
        return false;
    }
    next_look_ = 2 * count_;
    return true;
}

void Held::release(std::size_t n) {
    // Clamped at zero, since the unsigned count would wrap.
    count_ -= n < count_ ? n : count_;
    // Looks again sooner once most of it is let go.
    if (next_look_ > kFirstLook && 4 * count_ < next_look_) next_look_ = std::max(kFirstLook, 2 * count_);
}

}  // namespace morvane
