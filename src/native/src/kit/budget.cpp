#include "kit/budget.hpp"

namespace morvane {

void Budget::limit_time(double seconds) {
    has_deadline_ = true;
    auto span = std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

bool Budget::check() {
    if (stopped_) return false;
    if (poll_ && !poll_()) return stop(Outcome::Interrupted);
    if (has_deadline_ && std::chrono::steady_clock::now() >= deadline_) return stop(Outcome::Failed, true);
    return true;
}

}  // namespace morvane
