/*
 * Holds sleep_until to its deadline while a repeating 10 ms timer interrupts it, and counts the
 * signals to prove that the interruptions really happened.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>

#include "common/sleep.hpp"

namespace {

std::atomic<int> interruptions{0};

void count_interruption(int) { ++interruptions; }

TEST(SleepUntil, SignalsDoNotShortenTheSleep) {
    // A handler installed without SA_RESTART makes nanosleep() return early
    // with EINTR on every tick of the timer.
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    itimerval every_10ms{{0, 10000}, {0, 10000}};
    itimerval off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_10ms, nullptr), 0);

    auto start = std::chrono::steady_clock::now();
    system_info_core::detail::sleep_until(start + std::chrono::milliseconds(100));
    auto elapsed = std::chrono::steady_clock::now() - start;

    // The timer stops before the old handler returns: a late SIGALRM under the default action
    // would end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    // About ten ticks fit into 100 ms; three leave room for delayed or merged signals.
    EXPECT_GE(interruptions.load(), 3);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
}

}  // namespace
