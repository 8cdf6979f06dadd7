#include "common/sleep.hpp"

#include <time.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace system_info_core::detail {

namespace {

#if defined(__linux__)
// The kernel may wake a sleeper up to its timer slack late (50 us by default)
// to batch wake-ups; a sampling window should end when it is due, so the slack
// is 1 ns for the sleep and the thread's own afterwards.
class TightTimerSlack {
public:
    TightTimerSlack() : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        if (saved_ > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~TightTimerSlack() {
        if (saved_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
    }
    TightTimerSlack(const TightTimerSlack&) = delete;
    TightTimerSlack& operator=(const TightTimerSlack&) = delete;

private:
    int saved_;
};
#else
struct TightTimerSlack {};
#endif

}  // namespace

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (Clock::now() >= deadline) return;
    TightTimerSlack slack;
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
