// The Python side of a search budget (kit/budget.hpp): looking for signals,
// releasing the interpreter lock, and the exceptions of failed outcomes.
#pragma once

#include <Python.h>

#include "kit/budget.hpp"

namespace morvane {

// A poll that looks for signals (running their handlers): it takes the
// interpreter lock back for that only when the calling thread released it.
// Returns false when a handler raised; the exception is then pending.
Budget::Poll signal_poll();

// The same check, once, for code that holds the lock: false with the
// handler's exception set.
inline bool signals_ok() { return PyErr_CheckSignals() == 0; }

// Counts work done while holding the lock and looks for signals every
// `interval` units: for long walks over Python objects.
class Ticker {
  public:
    Ticker() : Ticker(1u << 16) {}
    explicit Ticker(std::uint32_t interval) : interval_(interval), left_(interval) {}
    // False with the handler's exception set when a signal handler raised.
    bool tick(std::uint32_t units = 1) {
        if (units < left_) {
            left_ -= units;
            return true;
        }
        left_ = interval_;
        return signals_ok();
    }

  private:
    std::uint32_t interval_, left_;
};

// Sets the exception of a failed outcome and returns NULL: Interrupted keeps
// the pending exception (KeyboardInterrupt when there is none), TooDeep
// raises RecursionError "maximum recursion depth exceeded{where}",
// OutOfMemory MemoryError "out of memory{where}".  Proved and Failed are no
// errors: SystemError.
PyObject *raise_for(Outcome outcome, const char *where = "");

// Releases the interpreter lock for its lifetime.  The code in between
// touches no Python object; a budget's poll takes the lock back by itself.
class Unlocked {
  public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

  private:
    PyThreadState *state_;
};

}  // namespace morvane
