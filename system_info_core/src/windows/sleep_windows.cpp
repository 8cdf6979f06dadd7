#include "common/sleep.hpp"

#include <windows.h>

namespace system_info_core::detail {

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Sleep() rounds up to the scheduler tick (15.6 ms unless some program asked
// for less), which would stretch a 200 ms sampling window by up to 8 %; a
// high-resolution waitable timer ends it when due. Systems before Windows 10
// 1803 refuse the flag and get an ordinary timer.
HANDLE make_timer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return timer;
}

}  // namespace

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    HANDLE timer = make_timer();
    // An alertable wait or a timer that fires early must not shorten the
    // sleep: what is left is measured against the fixed deadline.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        LARGE_INTEGER due;
        due.QuadPart = -((left.count() + 99) / 100);  // relative, in 100 ns units
        if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
            continue;
        }
        Sleep(static_cast<DWORD>((left.count() + 999999) / 1000000));
    }
    if (timer != nullptr) CloseHandle(timer);
}

}  // namespace system_info_core::detail
