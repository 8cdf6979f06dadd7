// The host conversions on recorded answers, and the reader on this machine.
#include <gtest/gtest.h>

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
    zone.TimeZoneKeyName[0] = L'\0';  // a system that names no key
    EXPECT_EQ(iana_zone(zone), std::nullopt);

    // A key newer than the table: its fixed offset where it has one.
    struct Unlisted {
        LONG bias;
        WORD daylight_month;
        std::optional<std::string> iana;
    } unlisted[] = {
        {-180, 0, "Etc/GMT-3"},   // UTC+3 all year
        {300, 0, "Etc/GMT+5"},    // UTC-5 all year
        {0, 0, "Etc/GMT"},
        {-330, 0, std::nullopt},  // UTC+5:30: no whole-hour Etc zone
        {-60, 3, std::nullopt},   // with daylight saving time: no fixed offset names it
    };
    const wchar_t newer[] = L"Newer Standard Time";
    std::copy(std::begin(newer), std::end(newer), zone.TimeZoneKeyName);
    for (const Unlisted& u : unlisted) {
        zone.Bias = u.bias;
        zone.DaylightDate.wMonth = u.daylight_month;
        zone.DaylightBias = u.daylight_month != 0 ? -60 : 0;
        EXPECT_EQ(iana_zone(zone), u.iana) << u.bias;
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
