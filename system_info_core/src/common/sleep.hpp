// Sleeping the calling thread for a whole interval.
#pragma once

#include <chrono>

namespace system_info_core::detail {

// Sleeps for `duration`, going back to sleep for the time left whenever a
// signal cuts the sleep short, so the whole interval always passes.
void sleep_full(std::chrono::nanoseconds duration);

}  // namespace system_info_core::detail
