// Sleeping the calling thread for a whole interval.
#pragma once

#include <chrono>

namespace system_info_core::detail {

// Sleeps until `duration` has passed on the monotonic clock. A signal that
// interrupts the sleep does not shorten it: the sleep resumes until the same
// deadline.
void sleep_full(std::chrono::nanoseconds duration);

}  // namespace system_info_core::detail
