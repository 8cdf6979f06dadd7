// The host conversions on recorded answers, and the reader on this machine.
#include <gtest/gtest.h>

#include <cwchar>

#include <ctime>

#include "host_platform.hpp"
#include "windows/host_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

TEST(WindowsHost, VersionIsMajorMinorBuildAndTheUpdateRevision) {
    RTL_OSVERSIONINFOW version{};
    version.dwMajorVersion = 10;
    version.dwMinorVersion = 0;
    version.dwBuildNumber = 22631;
    EXPECT_EQ(version_text(version, 3007u), "10.0.22631.3007");
    // Windows 8.1 and earlier have no UBR value.
    version.dwMinorVersion = 3;
    version.dwMajorVersion = 6;
    version.dwBuildNumber = 9600;
    EXPECT_EQ(version_text(version, std::nullopt), "6.3.9600");
}

TEST(WindowsHost, ArchitectureNames) {
    EXPECT_EQ(architecture_name(PROCESSOR_ARCHITECTURE_AMD64), std::optional<std::string>("x86_64"));
    EXPECT_EQ(architecture_name(PROCESSOR_ARCHITECTURE_ARM64), std::optional<std::string>("arm64"));
    EXPECT_EQ(architecture_name(PROCESSOR_ARCHITECTURE_UNKNOWN), std::nullopt);
}

TEST(WindowsHost, BootTimeIsTheClockLessTheTickCount) {
    // 2023-11-14T22:13:20Z plus 0.9 s, up for 1 h 0.5 s: booted 21:13:20.4.
    std::uint64_t now = 116444736000000000ull + 1700000000ull * 10000000 + 9000000;
    EXPECT_EQ(boot_time_seconds(now, 3600500), 1700000000 - 3600);
    // A tick count beyond the clock (a clock set back to before 1601) gives
    // no negative instant.
    EXPECT_EQ(boot_time_seconds(1000, 1000000), 0);
}

TEST(WindowsHost, ZoneKeysMapToTheirGoldenIanaZone) {
    struct Case {
        const char* key;
        std::optional<std::string> iana;
    } cases[] = {
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"UTC", "Etc/UTC"},
        {"Tokyo Standard Time", "Asia/Tokyo"},
        {"India Standard Time", "Asia/Calcutta"},
        {"Not A Zone", std::nullopt},
        {"", std::nullopt},
        {"w. europe standard time", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(iana_zone_of_key(c.key), c.iana) << c.key;

    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    const wchar_t key[] = L"Romance Standard Time";
    std::copy(std::begin(key), std::end(key), zone.TimeZoneKeyName);
    EXPECT_EQ(iana_zone(zone), std::optional<std::string>("Europe/Paris"));

    // No key (Wine for Australia/Lord_Howe, America/Scoresbysund), or one
    // newer than the table: the zone the machine is in now, from the bias
    // and, in daylight saving time, the daylight bias.
    struct Unnamed {
        const wchar_t* key;
        LONG bias;
        LONG daylight_bias;
        DWORD current;
        std::optional<std::string> iana;
    } unnamed[] = {
        {L"Newer Standard Time", -180, 0, TIME_ZONE_ID_UNKNOWN, "Etc/GMT-3"},  // UTC+3 all year
        {L"Newer Standard Time", 300, 0, TIME_ZONE_ID_UNKNOWN, "Etc/GMT+5"},   // UTC-5 all year
        {L"Newer Standard Time", 0, 0, TIME_ZONE_ID_UNKNOWN, "Etc/GMT"},
        {L"Newer Standard Time", -330, 0, TIME_ZONE_ID_UNKNOWN, "UTC"},        // UTC+5:30: no whole-hour Etc zone
        {L"Newer Standard Time", -60, -60, TIME_ZONE_ID_STANDARD, "Etc/GMT-1"},  // with DST, in winter
        {L"Newer Standard Time", -60, -60, TIME_ZONE_ID_DAYLIGHT, "Etc/GMT-2"},  // and in summer
        {L"", -630, -30, TIME_ZONE_ID_STANDARD, "UTC"},                        // Lord Howe: UTC+10:30
        {L"", -630, -30, TIME_ZONE_ID_DAYLIGHT, "Etc/GMT-11"},                 // and UTC+11 in summer
        {L"", 120, -60, TIME_ZONE_ID_DAYLIGHT, "Etc/GMT+1"},                   // Scoresbysund: UTC-1 in summer
        {L"", 120, -60, TIME_ZONE_ID_STANDARD, "Etc/GMT+2"},
        {L"", -14 * 60 - 600, 0, TIME_ZONE_ID_UNKNOWN, std::nullopt},          // no zone is that far off UTC
    };
    for (const Unnamed& u : unnamed) {
        DYNAMIC_TIME_ZONE_INFORMATION z{};
        std::wcsncpy(z.TimeZoneKeyName, u.key, 127);
        z.Bias = u.bias;
        z.DaylightBias = u.daylight_bias;
        z.DaylightDate.wMonth = u.daylight_bias != 0 ? 3 : 0;
        EXPECT_EQ(iana_zone(z, u.current), u.iana) << u.bias << " " << u.current;
    }
}

TEST(WindowsHost, ReaderOnThisMachine) {
    platform::KernelIdentity identity = platform::read_kernel_identity();
    ASSERT_TRUE(identity.host_name);
    EXPECT_FALSE(identity.host_name->empty());
    EXPECT_EQ(identity.kernel_name, std::optional<std::string>("Windows_NT"));
    EXPECT_EQ(identity.machine, std::optional<std::string>("x86_64"));
    ASSERT_TRUE(identity.kernel_release);
    EXPECT_EQ(platform::read_product_version(identity), identity.kernel_release);
    std::int64_t boot = platform::read_boot_time_seconds();
    EXPECT_GT(boot, 0);
    EXPECT_LE(boot, static_cast<std::int64_t>(std::time(nullptr)));
    auto zone = platform::read_time_zone_name();
    ASSERT_TRUE(zone);
    EXPECT_NE(zone->find('/'), std::string::npos) << *zone;
}

}  // namespace
