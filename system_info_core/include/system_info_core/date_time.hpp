// A calendar instant as the records carry it.
#pragma once

#include <cstdint>

namespace system_info_core {

// A UTC calendar instant: whole days since 1970-01-01, the second of that day
// (0 to 86,399) and the nanoseconds of that second.
struct UtcDateTime {
    std::int64_t days_since_epoch = 0;
    std::uint32_t second_of_day = 0;
    std::uint32_t nanoseconds = 0;
};

}  // namespace system_info_core
