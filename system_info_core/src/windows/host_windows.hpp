// The Windows host reader: computer name, RtlGetVersion with the registry's
// update revision, the native architecture, boot time from the tick count,
// and the IANA zone of the time-zone key through CLDR's table.
#pragma once

#include "windows/win_common.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::windows_source {

// "major.minor.build", with ".UBR" (the update build revision) when the
// registry has it, as `ver` prints it: "10.0.22631.3007".
std::string version_text(const RTL_OSVERSIONINFOW& version, std::optional<DWORD> update_revision);

// GetNativeSystemInfo's wProcessorArchitecture by the names Linux machines
// give ("x86_64", "arm64"); nothing for an unknown one.
std::optional<std::string> architecture_name(WORD architecture);

// The boot instant in whole seconds since the Unix epoch from the system
// clock (100 ns since 1601) and the milliseconds since boot.
std::int64_t boot_time_seconds(std::uint64_t now_filetime, std::uint64_t milliseconds_since_boot);

// CLDR's IANA name (territory 001) of a Windows time-zone key
// ("W. Europe Standard Time" -> "Europe/Berlin"); nothing for a key it does
// not list.
std::optional<std::string> iana_zone_of_key(std::string_view key);

// The IANA name of GetDynamicTimeZoneInformation's answer (`zone`, and
// `current`, what the call returned: TIME_ZONE_ID_DAYLIGHT in daylight saving
// time). Where Windows names no key, or one the table lacks (a zone newer than
// the CLDR data; Wine for a Linux zone it has no key of), the zone the machine
// is in now: the fixed-offset zone of its present offset on a whole hour
// ("Etc/GMT-3" for UTC+3), else "UTC". Nothing only for an offset no zone has.
std::optional<std::string> iana_zone(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                     DWORD current = TIME_ZONE_ID_UNKNOWN);

}  // namespace system_info_core::windows_source
