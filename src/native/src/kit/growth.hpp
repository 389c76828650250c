// Results built object by object whose size is not known in advance (a
// rebuilt formula whose shared parts are rebuilt once for every place they
// stand in, say).
//
// A `Growth` counts the objects a walk makes and, at every doubling past a
// size worth a look, checks that as much again would still fit in memory
// (kit/memory.hpp): a result too large for the machine ends in MemoryError
// naming it instead of running the machine into swap.
//
//   Growth growth("the result of this substitution", options::kBytesPerNode);
//   ... if (!growth.made()) return nullptr;   // MemoryError is set
#pragma once

#include <Python.h>

#include <cstddef>

namespace morvane {

class Growth {
  public:
    // `what` names the result ("the result of this substitution"); it must
    // live as long as the watch.  `bytes_each`: what one object made takes.
    Growth(const char *what, double bytes_each) : what_(what), bytes_each_(bytes_each) {}

    // Counts `n` more objects made.  False with MemoryError "{what} does not
    // fit in memory" set when twice as many would not fit.
    bool made(std::size_t n = 1) {
        count_ += n;
        if (count_ < next_look_) return true;
        return look();
    }
    std::size_t made() const { return count_; }

  private:
    bool look();

    const char *what_;
    double bytes_each_;
    std::size_t count_ = 0, next_look_ = 1u << 14;
};

// Objects that a step-by-step walk keeps alive while it goes deeper (the
// renamed body of every quantifier it is inside, say), counted over all its
// levels: each level holds its part while it runs and lets it go as it
// returns.  Like `Growth`, it checks at every doubling that as much again
// would still fit, so that nested parts that together outgrow the machine
// end in MemoryError naming them.
//
//   static Held held("the step-by-step renaming of this substitution", bytes);
//   if (!held.hold(n)) return nullptr;   // MemoryError is set
//   ... held.release(n);
class Held {
  public:
    Held(const char *what, double bytes_each) : what_(what), bytes_each_(bytes_each) {}

    // Counts `n` more objects held.  False with MemoryError "{what} does not
    // fit in memory" set (and nothing counted) when twice as many as held
    // would not fit.
    bool hold(std::size_t n);
    void release(std::size_t n);

  private:
    static constexpr std::size_t kFirstLook = std::size_t(1) << 14;
    const char *what_;
    double bytes_each_;
    std::size_t count_ = 0, next_look_ = kFirstLook;
};

}  // namespace morvane
