// Pausing the cyclic garbage collector while native code builds many
// objects.  Every new container counts towards the next collection, and a
// walk that builds tens of thousands of nodes (with their argument tuples
// and cached variable sets) would otherwise run collections that traverse
// what it has built so far, again and again.  Nothing is lost: the objects
// stay tracked, and the collector runs as usual once it is enabled again.
#pragma once

#include <Python.h>

namespace morvane {

class GcPause {
  public:
    GcPause() : was_enabled_(PyGC_Disable()) {}
    ~GcPause() {
        if (was_enabled_ > 0) PyGC_Enable();
    }
    GcPause(const GcPause &) = delete;
    GcPause &operator=(const GcPause &) = delete;

  private:
    int was_enabled_;
};

}  // namespace morvane
