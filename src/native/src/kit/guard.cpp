#include "kit/guard.hpp"
#include "kit/stack.hpp"

#include <algorithm>

#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__FreeBSD__) || defined(__OpenBSD__)
#include <pthread_np.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "kit/thread_slot.hpp"

namespace morvane {

namespace {

// Room kept free above the lowest address of the stack: the frames that
// guarded code runs between two checks (a node's constructor, a hash, a
// printer call), raising the error itself, and whatever the interpreter or a
// signal handler needs at that depth.  A quarter of the stack, so that small
// thread stacks keep most of their room for work, but never less than
// kMinMargin (what those frames need, with room to spare under the
// sanitizers) nor more than kMaxMargin.
constexpr std::size_t kMinMargin = 24 * 1024;
constexpr std::size_t kMaxMargin = 256 * 1024;
// Stack room assumed below the first check when the platform cannot tell.
constexpr std::size_t kFallbackRoom = 256 * 1024;

std::size_t margin_for(std::size_t size) { return std::clamp(size / 4, kMinMargin, kMaxMargin); }

// Lowest address and size of the calling thread's stack; false when unknown.
bool thread_stack(std::uintptr_t *low, std::size_t *size) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__)
    pthread_attr_t attr;
#if defined(__linux__) || defined(__NetBSD__)
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
#else
    if (pthread_attr_init(&attr) != 0) return false;
    if (pthread_attr_get_np(pthread_self(), &attr) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
#endif
    void *addr = nullptr;
    std::size_t sz = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &sz);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr || sz == 0) return false;
    *low = reinterpret_cast<std::uintptr_t>(addr);
    *size = sz;
    return true;
#elif defined(__OpenBSD__)
    stack_t ss;
    if (pthread_stackseg_np(pthread_self(), &ss) != 0) return false;
    *low = reinterpret_cast<std::uintptr_t>(ss.ss_sp) - ss.ss_size;
    *size = ss.ss_size;
    return true;
#elif defined(__APPLE__)
    auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    std::size_t sz = pthread_get_stacksize_np(pthread_self());
    if (top == 0 || sz == 0) return false;
    *low = top - sz;
    *size = sz;
    return true;
#elif defined(_WIN32)
    ULONG_PTR lo = 0, hi = 0;
    GetCurrentThreadStackLimits(&lo, &hi);
    if (hi <= lo) return false;
    *low = std::uintptr_t(lo);
    *size = std::size_t(hi - lo);
    return true;
#else
    (void)low;
    (void)size;
    return false;
#endif
}

}  // namespace

std::uintptr_t stack_floor() {
    // The key is made on first use (by the magic static, once).
    static ThreadSlot *slot = [] {
        static ThreadSlot s;
        return s.ready() ? &s : nullptr;
    }();
    if (slot) {
        if (void *v = slot->get()) return reinterpret_cast<std::uintptr_t>(v);
    }
    std::uintptr_t floor = stack_floor_slow();
    // When the value cannot be kept, it is found again at the next check.
    if (slot) slot->set(reinterpret_cast<void *>(floor));
    return floor;
}

std::uintptr_t stack_floor_slow() {
    char probe;
    auto here = reinterpret_cast<std::uintptr_t>(&probe);
    std::uintptr_t low;
    std::size_t size;
    if (thread_stack(&low, &size) && here > low && here - low <= size) {
        // A thread that is already deeper than its margin gets a floor
        // above the current point: every check then fails at once.
        return low + margin_for(size);
    }
    std::size_t room = std::min<std::uintptr_t>(here, kFallbackRoom);
    return here - room + margin_for(room);
}

}  // namespace morvane
