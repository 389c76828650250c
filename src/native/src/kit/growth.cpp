#include "kit/growth.hpp"

#include "kit/memory.hpp"
#include "kit/nothrow.hpp"

namespace morvane {

bool Growth::look() {
    next_look_ = 2 * count_;
    if (memory_fits(2.0 * double(count_) * bytes_each_)) return true;
    raise_does_not_fit(what_);
    return false;
}

}  // namespace morvane
