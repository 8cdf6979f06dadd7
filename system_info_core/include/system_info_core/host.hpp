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
    std::int64_t boot_time_seconds = 0;  // 0 when unreadable
    // IANA name of the system time zone; nothing when it cannot be had.
    std::optional<std::string> time_zone;
    std::int64_t now_seconds = 0;
    std::int64_t boot_time_again_seconds = 0;  // the second read, for the uptime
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

namespace platform {

// Host name, kernel name, machine and kernel release (uname).
struct KernelIdentity {
    std::optional<std::string> host_name;
    std::optional<std::string> kernel_name;
    std::optional<std::string> machine;
    std::optional<std::string> kernel_release;
};
KernelIdentity read_kernel_identity();
// The product version, else the kernel release of `identity`.
std::optional<std::string> read_product_version(const KernelIdentity& identity);
// Boot instant in whole seconds since the epoch; 0 when unreadable.
std::int64_t read_boot_time_seconds();
std::optional<std::string> read_time_zone_name();
// The fixed operating-system family ("linux"), the kernel name to report when
// the system gives none, and the architecture this library was built for (for
// a machine name that cannot be read).
const char* os_family();
const char* default_kernel_name();
const char* build_architecture();

}  // namespace platform

}  // namespace system_info_core
