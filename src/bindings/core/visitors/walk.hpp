// The kit's walks (kit/walk.hpp) as the native walks of the visitors use
// them: children by handler, second-order bodies by attribute.
#pragma once

#include "bindings/core/visitors/internal.hpp"
#include "kit/walk.hpp"

namespace morvane::visitors {

using walk::Kids;
using walk::Order;
using morvane::Ticker;

// Children of `node` (handler `h`, not a leaf) for a walk in `order`.
inline bool kids_of(PyObject *node, int h, Order order, Kids &k) {
    return walk::kids_of(node, h, order, S.names.body, k);
}

}  // namespace morvane::visitors
