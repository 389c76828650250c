// Stack-depth guard for recursive C++ code that works on Python objects: it
// raises RecursionError well before the thread's stack is exhausted
// (kit/stack.hpp tells when).
#pragma once

#include <Python.h>

#include "kit/stack.hpp"

namespace morvane {

// Returns false and sets RecursionError when the stack is close to its end.
inline bool check_stack(const char *where = "") {
    if (stack_exhausted()) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return false;
    }
    return true;
}

// RAII form for functions that recurse: `StackGuard g; if (!g) return NULL;`
struct StackGuard {
    bool ok;
    explicit StackGuard(const char *where = "") : ok(check_stack(where)) {}
    explicit operator bool() const { return ok; }
};

}  // namespace morvane
