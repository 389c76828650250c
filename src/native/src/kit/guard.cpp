#include "kit/guard.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace morvane {

namespace {
// Room kept free below the floor for the interpreter, signal handlers and
// the frames of whatever the guarded code calls before it checks again.
constexpr std::size_t kMargin = 256 * 1024;
// Assumed stack size when the platform cannot tell us.
constexpr std::size_t kFallbackSize = 1024 * 1024;
}  // namespace

std::uintptr_t stack_floor_slow() {
    char probe;
    auto here = reinterpret_cast<std::uintptr_t>(&probe);
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        std::size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc == 0 && addr != nullptr && size > 2 * kMargin) {
            return reinterpret_cast<std::uintptr_t>(addr) + kMargin;
        }
    }
#endif
    return here > kFallbackSize ? here - kFallbackSize + kMargin : here;
}

}  // namespace morvane
