// Keeps the cyclic garbage collector off while many objects that form no
// cycles are made (proof trees, clause lists): collection passes over them
// would only cost time.
#pragma once

#include <Python.h>

namespace morvane {

struct GcPause {
    int was_enabled = PyGC_Disable();
    GcPause() = default;
    GcPause(const GcPause &) = delete;
    GcPause &operator=(const GcPause &) = delete;
    ~GcPause() {
        if (was_enabled) PyGC_Enable();
    }
};

}  // namespace morvane
