// Sleeping the calling thread for a whole interval.
#pragma once

#include <chrono>

namespace system_info_core::detail {

// Sleeps until `deadline` on the monotonic clock; returns at once when it has
// passed. A signal that interrupts the sleep does not shorten it: the sleep
// resumes until the same deadline.
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace system_info_core::detail
