#include "common/sleep.hpp"

#include <time.h>

namespace system_info_core::detail {

void sleep_full(std::chrono::nanoseconds duration) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + duration;
    // nanosleep() returns early when a signal handler runs; measuring what is
    // left against a fixed deadline resumes it without drift. (macOS has no
    // clock_nanosleep, so no absolute sleep.)
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        timespec request{};
        request.tv_sec = static_cast<time_t>(left.count() / 1000000000LL);
        request.tv_nsec = static_cast<long>(left.count() % 1000000000LL);
        nanosleep(&request, nullptr);
    }
}

}  // namespace system_info_core::detail
