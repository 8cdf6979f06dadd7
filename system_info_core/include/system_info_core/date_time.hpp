// Instants and the failure of a collection that cannot complete.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace system_info_core {

// A UTC calendar instant: whole days since 1970-01-01, the second of that day
// (0 to 86,399) and the nanoseconds of that second.
struct UtcDateTime {
    std::int64_t days_since_epoch = 0;
    std::uint32_t second_of_day = 0;
    std::uint32_t nanoseconds = 0;
};

// Thrown by a collector that cannot complete (a figure without which the
// record makes no sense). The binding turns it into a thrown JavaScript Error;
// it never crosses into Node.js as a C++ exception.
class CollectionError : public std::runtime_error {
public:
    explicit CollectionError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace system_info_core
