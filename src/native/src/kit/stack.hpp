// How deep recursive C++ code may still go on the calling thread.  The
// interpreter's own recursion limit does not protect the C stack (it can be
// raised to any value), so recursive code compares the real stack pointer
// with the bounds of the running thread's stack.  Python-free: engines stop
// with their outcome TooDeep; kit/guard.hpp raises RecursionError.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane {

// Lowest usable stack address of the calling thread, plus a safety margin
// that grows with the size of the thread's stack (a quarter of it, within
// fixed bounds), so that threads made with a small stack size are protected
// as well as the main thread.
std::uintptr_t stack_floor_slow();

// The floor of the calling thread, found once per thread and kept in the
// interpreter's thread-specific storage.  (No thread_local: that storage of
// a module loaded at run time is allocated on its first use in each thread,
// and the C library aborts the process when memory is short at that moment.
// A thread-specific key holds the value without allocating.)
std::uintptr_t stack_floor();

// True when the stack is close to its end: the caller must stop recursing.
inline bool stack_exhausted() {
    char probe;
    return reinterpret_cast<std::uintptr_t>(&probe) < stack_floor();
}

}  // namespace morvane
