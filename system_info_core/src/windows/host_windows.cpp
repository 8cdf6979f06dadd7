#include "windows/host_windows.hpp"

#include <string>
#include <vector>

#include "host_platform.hpp"

namespace system_info_core::windows_source {

namespace {

struct ZoneRow {
    const char* windows_key;
    const char* iana_name;
};

// Generated at build time from CLDR's windowsZones.xml.
constexpr ZoneRow kZones[] = {
#include "windows_zones.inc"
};

constexpr wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);

}  // namespace

std::string version_text(const RTL_OSVERSIONINFOW& version, std::optional<DWORD> update_revision) {
    std::string text = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
                       std::to_string(version.dwBuildNumber);
    if (update_revision) text += "." + std::to_string(*update_revision);
    return text;
}

std::optional<std::string> architecture_name(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x86_64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "arm64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "i686";
        case PROCESSOR_ARCHITECTURE_ARM:
            return "armv7l";
        case PROCESSOR_ARCHITECTURE_IA64:
            return "ia64";
        default:
            return std::nullopt;
    }
}

std::int64_t boot_time_seconds(std::uint64_t now_filetime, std::uint64_t milliseconds_since_boot) {
    std::uint64_t since_boot = milliseconds_since_boot * 10000;
    std::uint64_t boot = now_filetime > since_boot ? now_filetime - since_boot : 0;
    return static_cast<std::int64_t>(unix_seconds_from_filetime(boot));
}

std::optional<std::string> iana_zone_of_key(std::string_view key) {
    for (const ZoneRow& row : kZones) {
        if (key == row.windows_key) return std::string(row.iana_name);
    }
    return std::nullopt;
}

std::optional<std::string> iana_zone(const DYNAMIC_TIME_ZONE_INFORMATION& zone, DWORD current) {
    std::string key = utf8_from_wide_field(zone.TimeZoneKeyName);
    if (!key.empty()) {
        if (auto iana = iana_zone_of_key(key)) return iana;
    }
    // No key, or one the table lacks: the zone the machine is in now, from
    // its bias (minutes to add to local time for UTC) and, in daylight
    // saving time, the daylight bias on top. Etc/GMT names count hours the
    // same way round (Etc/GMT+5 is UTC-5), from -14 to +12; an offset
    // without one is UTC, as Linux has it without a zone set.
    const long bias = zone.Bias + (current == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    // Beyond any offset in use: the system states no real zone.
    if (bias < -14 * 60 - 60 || bias > 12 * 60 + 60) return std::nullopt;
    if (bias % 60 != 0 || bias / 60 < -14 || bias / 60 > 12) return std::string("UTC");
    long hours = bias / 60;
    if (hours == 0) return std::string("Etc/GMT");
    return std::string(hours > 0 ? "Etc/GMT+" : "Etc/GMT-") + std::to_string(hours > 0 ? hours : -hours);
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

KernelIdentity read_kernel_identity() {
    KernelIdentity identity;
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    std::vector<wchar_t> name(size + 1);
    size = static_cast<DWORD>(name.size());
    if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
        ws::throw_win32_failure("the computer name", ::GetLastError());
    }
    identity.host_name = ws::utf8_from_wide(name.data(), size);
    identity.kernel_name = default_kernel_name();
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    identity.machine = ws::architecture_name(system.wProcessorArchitecture);
    // RtlGetVersion tells the truth where GetVersionEx answers by the
    // program's manifest. Looked up once: the lookup takes the loader lock.
    static const auto get_version = reinterpret_cast<ws::RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (get_version == nullptr) ws::throw_win32_failure("the Windows version", ERROR_PROC_NOT_FOUND);
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    LONG status = get_version(&version);
    if (status < 0) ws::throw_nt_failure("the Windows version", status);
    identity.kernel_release = ws::version_text(version, ws::registry_dword(ws::kVersionKey, L"UBR"));
    return identity;
}

std::optional<std::string> read_product_version(const KernelIdentity& identity) { return identity.kernel_release; }

std::int64_t read_boot_time_seconds() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    std::uint64_t now_filetime = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ws::boot_time_seconds(now_filetime, ::GetTickCount64());
}

std::optional<std::string> read_time_zone_name() {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    DWORD current = ::GetDynamicTimeZoneInformation(&zone);
    if (current == TIME_ZONE_ID_INVALID) ws::throw_win32_failure("the time zone", ::GetLastError());
    return ws::iana_zone(zone, current);
}

const char* os_family() { return "windows"; }

// As Node's os.type() names it.
const char* default_kernel_name() { return "Windows_NT"; }

const char* build_architecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "x86_64";
#endif
}

}  // namespace system_info_core::platform
