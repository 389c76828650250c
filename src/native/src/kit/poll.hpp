// The Python side of a search budget (kit/budget.hpp): looking for signals,
// releasing the interpreter lock, and the exceptions of failed outcomes.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "kit/budget.hpp"

namespace morvane {

// A poll that looks for signals (running their handlers): it takes the
// interpreter lock back for that only when the calling thread released it;
// a caller that holds the lock lets other threads run first (pause_ok).
// Returns false when a handler raised; the exception is then pending.
Budget::Poll signal_poll();

// The same check, once, for code that holds the lock: false with the
// handler's exception set.  The calling thread counts the exceptions its
// handlers raised here (see RetryMark).
bool signals_ok();

// Lets the other threads run: releases the interpreter lock and takes it
// back, so that a thread waiting for it gets it meanwhile, at most once per
// a few switch intervals of the interpreter.  (A waiting thread asks for
// the lock only when a whole switch interval passed without the lock
// changing hands; released and taken back more often, the lock would go
// back to the caller every time before the waiting thread got to it.)
// For code that holds the lock; whatever it holds borrowed must stay valid
// while other threads run, as it must while signal handlers run.
void let_threads_run();

// Both, for long work done while holding the lock: other threads run, then
// false with the handler's exception set when a signal handler raised.
inline bool pause_ok() {
    let_threads_run();
    return signals_ok();
}

// Counts work done while holding the lock and, every `interval` units, lets
// other threads run and looks for signals: for long walks over Python
// objects.  The default suits units of a microsecond or so (a node made or
// looked up): a few milliseconds between two looks, at a cost too small to
// measure (the look reads a clock and a flag).
class Ticker {
  public:
    Ticker() : Ticker(1u << 12) {}
    explicit Ticker(std::uint32_t interval) : interval_(interval), left_(interval) {}
    // False with the handler's exception set when a signal handler raised.
    bool tick(std::uint32_t units = 1) {
        if (units < left_) {
            left_ -= units;
            return true;
        }
        left_ = interval_;
        return pause_ok();
    }

  private:
    std::uint32_t interval_, left_;
};

// Taken when a fast path starts: whether a signal handler raised at one of
// this thread's looks for signals since (signals_ok, a ticker, a budget's
// poll), whatever the class of its exception.
class RetryMark {
  public:
    RetryMark();
    bool handler_raised() const;

  private:
    std::size_t count_;
};

// After a fast path failed, true when the work may be tried again another
// way: it gave up by itself, no exception pending, or failed on an error of
// the kinds its own checks raise on input it does not take (TypeError,
// AssertionError, RecursionError from its stack guard, the package's
// MorvaneError), which it then clears.  False, the exception left pending,
// when that must reach the caller: whatever a signal handler raised at a
// look for signals since `mark`, and every other exception (MemoryError,
// KeyboardInterrupt, SystemExit, TimeoutError, a value's own error ...).  A
// handler that runs while Python code the fast path called is executing
// (a value's __eq__, say) raises from inside that code, where its exception
// cannot be told from the code's own: only its class tells them apart.
bool clear_for_retry(const RetryMark &mark);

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
