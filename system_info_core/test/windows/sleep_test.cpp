#include <gtest/gtest.h>

#include <chrono>

#include "common/sleep.hpp"

namespace {

TEST(SleepUntilWindows, LastsTheWholeInterval) {
    // Several lengths below, at and above the 15.6 ms scheduler tick.
    for (int ms : {1, 7, 16, 40, 120}) {
        auto start = std::chrono::steady_clock::now();
        system_info_core::detail::sleep_until(start + std::chrono::milliseconds(ms));
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

TEST(SleepUntilWindows, NothingLeftReturnsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    system_info_core::detail::sleep_until(start - std::chrono::nanoseconds(5));
    system_info_core::detail::sleep_until(start);
    // Generous: only a wait that never ends would fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
