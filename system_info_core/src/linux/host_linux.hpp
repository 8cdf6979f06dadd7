// Host readers: uname, os-release, the system time zone (the boot time:
// proc_stat.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::linux_source {

// An os-release value with its shell-style quoting removed.
std::string unquote_os_release_value(std::string_view value);

// VERSION_ID of an os-release text, unquoted; nothing when absent or empty.
std::optional<std::string> parse_os_release_version(std::string_view text);

// The text of the machine's os-release file: /etc/os-release, else
// /usr/lib/os-release when /etc has none. False when neither can be had (a
// file refused counts as none); a fault throws.
bool read_os_release_at(const std::string& root, std::string& text);

// VERSION_ID of <root>/etc/os-release, or of <root>/usr/lib/os-release when
// the first does not exist; else `kernel_release`. A fault reading either
// (anything but absence) throws CollectionError naming the file.
std::optional<std::string> read_product_version_at(const std::string& root,
                                                   const std::optional<std::string>& kernel_release);

// The zone named by an /etc/localtime link target: the part after a
// "zoneinfo/" directory, without a posix/ or right/ variant prefix; nothing
// when the target names no zone.
std::optional<std::string> zone_from_localtime_target(std::string_view target);

// The zone named in the text of /etc/timezone: its first non-blank line,
// trimmed; nothing when there is none.
std::optional<std::string> parse_timezone_file(std::string_view text);

// The rule at the end of a TZif zone file (RFC 8536), a POSIX TZ string such
// as "CET-1CEST,M3.5.0,M10.5.0/3", empty for a version 1 file or a file
// without one; nothing when the bytes are not a whole zone file.
std::optional<std::string> parse_tzif(std::string_view bytes);

// Bounds of the search for the name of a copied zone file. A tzdata tree
// holds about 610 entries outside posix/ and right/, its files 19 KiB at most,
// and only files of the copy's size are read.
struct ZoneSearchLimits {
    std::size_t max_entries = 4096;               // directory entries looked at
    std::uint64_t max_bytes_compared = 1 << 20;   // bytes of zone files read to compare
    std::uint64_t max_localtime_bytes = 1 << 20;  // a bigger /etc/localtime is no zone file
};

// The zone below <root>/usr/share/zoneinfo whose file holds `content`:
// `preferred` when its file does, else one found by walking the tree in
// sorted order (skipping links and the posix/ and right/ copies), the name
// tzdata lists as a zone when several files match. Nothing when none does
// within `limits`.
std::optional<std::string> zone_with_content_at(const std::string& root, std::string_view content,
                                                const std::optional<std::string>& preferred,
                                                const ZoneSearchLimits& limits = {});

// The system's IANA time-zone name under <root>:
// 1. /etc/localtime followed through every link to an existing file: the first
//    link target below zoneinfo/ names the zone;
// 2. a zone file reached otherwise (a copy): the zone file with the same
//    content, else /etc/timezone, else the file's own rule (a POSIX TZ
//    string), or nothing for a zone file without one;
// 3. no usable /etc/localtime (absent, a dangling link, a loop, not a zone
//    file): /etc/timezone, else "UTC", what the C library uses then.
// A read that fails for another reason than absence (EMFILE, EIO) throws.
std::optional<std::string> time_zone_name_at(const std::string& root, const ZoneSearchLimits& limits = {});

}  // namespace system_info_core::linux_source
