// Host readers: uname, os-release, btime of /proc/stat, the system time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::linux_source {

// VERSION_ID of an os-release text, unquoted; nothing when absent or empty.
std::optional<std::string> parse_os_release_version(std::string_view text);

// VERSION_ID of <root>/etc/os-release, or of <root>/usr/lib/os-release when
// the first does not exist; else `kernel_release`. A fault reading either
// (anything but absence) throws CollectionError naming the file.
std::optional<std::string> read_product_version_at(const std::string& root,
                                                    const std::optional<std::string>& kernel_release);

// The btime line of a /proc/stat text, as the signed seconds the kernel
// printed in unsigned form.
std::optional<std::int64_t> parse_boot_time(std::string_view text);
// btime of <root>/proc/stat; 0 without a btime line. A /proc/stat that cannot
// be read throws CollectionError naming it.
std::int64_t read_boot_time_at(const std::string& root);

// The zone named by an /etc/localtime link target: the part after a
// "zoneinfo/" directory, without a posix/ or right/ variant prefix; nothing
// when the target names no zone.
std::optional<std::string> zone_from_localtime_target(std::string_view target);

// The zone named in the text of /etc/timezone: its first non-blank line,
// trimmed; nothing when there is none.
std::optional<std::string> parse_timezone_file(std::string_view text);

// The system's IANA time-zone name under <root>: the target of the
// /etc/localtime link below zoneinfo/, else /etc/timezone, else "UTC" when
// there is no /etc/localtime at all (the C library then uses UTC). Nothing
// when /etc/localtime exists but its zone cannot be named.
std::optional<std::string> time_zone_name_at(const std::string& root);

}  // namespace system_info_core::linux_source
