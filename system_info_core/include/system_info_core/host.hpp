// The machine's identity and operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "system_info_core/date_time.hpp"

namespace system_info_core {

// What the platform readers supply, as they give it. A text is nothing when
// the system does not give it; the rule rejects empty text and invalid UTF-8.
struct HostFigures {
    std::optional<std::string> host_name;
    std::optional<std::string> kernel_name;
    std::optional<std::string> machine;
    std::optional<std::string> product_version;
    std::int64_t boot_time_seconds = 0;  // the boot time and uptime count from it
    // IANA name of the system time zone; nothing when it cannot be had.
    std::optional<std::string> time_zone;
    std::int64_t now_seconds = 0;
};

struct HostInfo {
    std::string host_name;
    std::string os_name;
    std::string os_version;
    std::string os_type;
    std::string arch;
    std::string time_zone;
    UtcDateTime boot_time;
    std::uint64_t uptime = 0;  // seconds

    // Samples this machine. Throws CollectionError when a figure the record
    // cannot do without is missing.
    static HostInfo collect();
    // The record rule; throws CollectionError in the same cases.
    static HostInfo from_figures(HostFigures&& figures);
};

namespace host_rules {

// Seconds since the Unix epoch as a UTC calendar instant; nothing when the
// year falls outside -262,143 to 262,142.
std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t seconds);

// Whole seconds from `boot` to `now` with difftime's double arithmetic; a
// negative difference gives 0.
std::uint64_t uptime_seconds(std::int64_t now, std::int64_t boot);

}  // namespace host_rules

}  // namespace system_info_core
