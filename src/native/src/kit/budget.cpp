#include "kit/budget.hpp"

namespace morvane {

void Budget::limit_time(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // A limit beyond what the clock can count (a century or so) is none:
    // the deadline would overflow and pass at once.
    const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count() / 2;
    if (!(seconds < room)) return;
    has_deadline_ = true;
    auto span = std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
    deadline_ = now + std::chrono::duration_cast<Clock::duration>(span);
}

void Budget::halt(Outcome why) {
    stop(why);
    throw Halted{};
}

bool Budget::check() {
    if (stopped_) return false;
    if (poll_ && !poll_()) return stop(Outcome::Interrupted);
    if (has_deadline_ && std::chrono::steady_clock::now() >= deadline_) return stop(Outcome::Failed, true);
    return true;
}

}  // namespace morvane
