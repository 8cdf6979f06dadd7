#include "common/sleep.hpp"

#include <cerrno>
#include <ctime>

namespace system_info_core::detail {

void sleep_full(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec left{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
    // nanosleep reports the unslept time when a signal interrupts it.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace system_info_core::detail
