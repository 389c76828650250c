// The budget of a search: steps, time and interruption.
//
// `Budget` is Python-free.  A search spends units of work as it goes; every
// `interval` units the budget asks its poll whether to go on (the Python
// side's poll looks for signals, so Ctrl-C stops a search), and it stops the
// search for good once a step limit or a deadline is passed.  The outcome
// of a search is one `Outcome`; `raise_for` turns the failures into the
// Python exception a caller sees (kit/poll.hpp, the Python side).
//
//   morvane::Budget budget(morvane::signal_poll());
//   {
//       morvane::Unlocked unlocked;           // other threads may run meanwhile
//       while (...) { if (!budget.spend()) break; ... }
//   }
//   if (budget.stopped()) return morvane::raise_for(budget.outcome());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace morvane {

enum class Outcome : std::uint8_t {
    Proved,
    Failed,       // searched to the end, or a bound of the search was reached
    Interrupted,  // the poll said stop: a signal handler raised (the exception is pending)
    TooDeep,      // the search would have outgrown the stack
    OutOfMemory,
};

// Thrown by Budget::halt: the search stopped, its budget says why.
struct Halted {};

class Budget {
  public:
    using Poll = std::function<bool()>;
    static constexpr std::uint64_t kUnlimited = ~std::uint64_t(0);

    explicit Budget(Poll poll = {}, std::uint32_t interval = 1024) : poll_(std::move(poll)), interval_(interval) {
        until_poll_ = interval_;
    }

    // Stops the search once `steps` units have been spent.
    void limit_steps(std::uint64_t steps) { max_steps_ = steps; }
    // Stops the search once `seconds` have passed from now (checked at polls);
    // a limit beyond what the clock can count is none.
    void limit_time(double seconds);

    // Counts `units` of work; false when the search must stop.
    bool spend(std::uint64_t units = 1) {
        spent_ += units;
        if (spent_ > max_steps_) return stop(Outcome::Failed, true);
        return work(units);
    }

    // Counts `units` of work that are no steps of the search (for a search
    // whose steps are a unit of its own, such as given clauses, counted by
    // spend): it brings the next poll nearer and spends nothing of the step
    // limit.  False when the search must stop.
    bool work(std::uint64_t units = 1) {
        if (units < until_poll_) {
            until_poll_ -= std::uint32_t(units);
            return !stopped_;
        }
        until_poll_ = interval_;
        return check();
    }

    // Records why the search stops and unwinds it with Halted: for deep
    // code that cannot return its way out.  The search's entry point
    // catches Halted and answers outcome().
    [[noreturn]] void halt(Outcome why);

    // Records why the search stopped (TooDeep, OutOfMemory); returns false.
    bool stop(Outcome why, bool exhausted = false) {
        if (!stopped_) {
            stopped_ = true;
            outcome_ = why;
            exhausted_ = exhausted;
        }
        return false;
    }

    bool stopped() const { return stopped_; }
    // Why the search was stopped (meaningful once stopped()).
    Outcome outcome() const { return outcome_; }
    // Whether the stop was a step limit or deadline (outcome Failed).
    bool exhausted() const { return exhausted_; }
    // Whether the stop was the step limit.
    bool out_of_steps() const { return exhausted_ && spent_ > max_steps_; }
    std::uint64_t spent() const { return spent_; }

  private:
    bool check();

    Poll poll_;
    std::uint32_t interval_;
    std::uint32_t until_poll_;
    std::uint64_t spent_ = 0;
    std::uint64_t max_steps_ = kUnlimited;
    bool has_deadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    bool stopped_ = false;
    bool exhausted_ = false;
    Outcome outcome_ = Outcome::Failed;
};

}  // namespace morvane
