// A pointer kept per thread in the interpreter's thread-specific storage.
//
// Not `thread_local`: the thread-local storage of a module loaded at run
// time is allocated on its first use in each thread, and the C library
// aborts the process when memory is short at that moment (freeing what a
// call made after a MemoryError, say).  A thread-specific key holds a value
// without allocating (or says so when it cannot: `set` is false).
#pragma once

#include <Python.h>

namespace morvane {

class ThreadSlot {
  public:
    // Makes the key, once; false (no exception set) when there is none to be had.
    bool ready() {
        if (!PyThread_tss_is_created(&key_) && PyThread_tss_create(&key_) != 0) return false;
        return true;
    }
    // NULL until this thread sets a value (or when there is no key).
    void *get() { return PyThread_tss_is_created(&key_) ? PyThread_tss_get(&key_) : nullptr; }
    // False when the value cannot be kept: the caller goes on without it.
    bool set(void *value) { return PyThread_tss_is_created(&key_) && PyThread_tss_set(&key_, value) == 0; }

  private:
    Py_tss_t key_ = Py_tss_NEEDS_INIT;
};

}  // namespace morvane
