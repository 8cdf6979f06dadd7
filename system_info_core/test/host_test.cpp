#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "linux/host_linux.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/host.hpp"

using system_info_core::CollectionError;
using system_info_core::HostFigures;
using system_info_core::HostInfo;
namespace rules = system_info_core::host_rules;
namespace linux_source = system_info_core::linux_source;

namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

HostFigures good_figures() {
    HostFigures f;
    f.host_name = "build-7";
    f.kernel_name = "Linux";
    f.machine = "x86_64";
    f.product_version = "12";
    f.boot_time_seconds = 1700000000;
    f.time_zone = "Europe/Berlin";
    f.now_seconds = 1700000100;
    return f;
}

TEST(HostRule, BuildsTheRecord) {
    HostInfo info = HostInfo::from_figures(good_figures());
    EXPECT_EQ(info.host_name, "build-7");
    EXPECT_EQ(info.os_name, "Linux");
    EXPECT_EQ(info.os_version, "12");
    EXPECT_EQ(info.os_type, "linux");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.time_zone, "Europe/Berlin");
    EXPECT_EQ(info.uptime, 100u);

    // 1,700,000,000 s is 2023-11-14T22:13:20Z.
    EXPECT_EQ(info.boot_time.days_since_epoch, 19675);
    EXPECT_EQ(info.boot_time.second_of_day, 80000u);
    EXPECT_EQ(info.boot_time.nanoseconds, 0u);
    std::time_t back = static_cast<std::time_t>(info.boot_time.days_since_epoch * 86400 + info.boot_time.second_of_day);
    std::tm civil{};
    ASSERT_NE(gmtime_r(&back, &civil), nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &civil);
    EXPECT_STREQ(text, "2023-11-14T22:13:20");
}

TEST(HostRule, MissingAndInvalidFigures) {
    const struct {
        const char* what;
        void (*change)(HostFigures&);
        const char* message;  // nullptr: no failure
        const char* os_name;
        const char* arch;
    } cases[] = {
        {"no host name", [](HostFigures& f) { f.host_name.reset(); }, "Host name is not available", "", ""},
        {"empty host name", [](HostFigures& f) { f.host_name = ""; }, "Host name is not available", "", ""},
        {"empty kernel name", [](HostFigures& f) { f.kernel_name = ""; }, nullptr, "Linux", "x86_64"},
        {"no kernel name", [](HostFigures& f) { f.kernel_name.reset(); }, nullptr, "Linux", "x86_64"},
        {"kernel name not UTF-8", [](HostFigures& f) { f.kernel_name = "\xFF"; }, "Kernel name is not available", "",
         ""},
        {"machine unreadable", [](HostFigures& f) { f.machine.reset(); }, nullptr, "Linux", "x86_64"},
        {"machine not UTF-8", [](HostFigures& f) { f.machine = "x\x80"; }, nullptr, "Linux", "x86_64"},
        {"any machine name stands", [](HostFigures& f) { f.machine = "riscv128"; }, nullptr, "Linux", "riscv128"},
        {"no product version", [](HostFigures& f) { f.product_version.reset(); }, "Product version is not available",
         "", ""},
        {"boot time past the calendar", [](HostFigures& f) { f.boot_time_seconds = kInt64Max; },
         "Invalid boot time timestamp", "", ""},
        {"no time zone", [](HostFigures& f) { f.time_zone.reset(); }, "Invalid timezone", "", ""},
        {"time zone not UTF-8", [](HostFigures& f) { f.time_zone = "Europe/\xE9"; }, "Invalid timezone", "", ""},
        {"host name fails before the time zone",
         [](HostFigures& f) {
             f.host_name.reset();
             f.time_zone.reset();
         },
         "Host name is not available", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostFigures f = good_figures();
        c.change(f);
        if (c.message == nullptr) {
            HostInfo info = HostInfo::from_figures(std::move(f));
            EXPECT_EQ(info.os_name, c.os_name);
            EXPECT_EQ(info.arch, c.arch);
            continue;
        }
        try {
            HostInfo::from_figures(std::move(f));
            ADD_FAILURE() << "no CollectionError";
        } catch (const CollectionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Any bytes may name a host (sethostname takes them); invalid UTF-8 is
// replaced as in the other texts.
TEST(HostRule, HostNameNotUtf8IsReplaced) {
    HostFigures f = good_figures();
    f.host_name =
        "a\xFF"
        "b";
    EXPECT_EQ(HostInfo::from_figures(std::move(f)).host_name,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(HostRule, Uptime) {
    const struct {
        std::int64_t now, boot;
        std::uint64_t uptime;
    } cases[] = {
        {1700000100, 1700000000, 100},
        {1700000000, 1700000100, 0},         // clock set before boot
        {1700000000, 0, 1700000000},         // boot time unreadable
        {5000000000, 0, 5000000000},         // past 2^32: the binding keeps the low 32 bits
        {kInt64Max, kInt64Min, UINT64_MAX},  // no undefined cast at the ends
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(rules::uptime_seconds(c.now, c.boot), c.uptime);
    }
    // The uptime counts from the boot time the record reports.
    HostFigures f = good_figures();
    f.boot_time_seconds = 1700000040;
    EXPECT_EQ(HostInfo::from_figures(std::move(f)).uptime, 60u);
}

TEST(HostRule, CalendarRange) {
    // First and last second of years -262,143 and 262,142.
    constexpr std::int64_t kFirst = -8334601228800;
    constexpr std::int64_t kLast = 8210266876799;
    const struct {
        std::int64_t seconds;
        bool valid;
        std::int64_t days;
        std::uint32_t second_of_day;
    } cases[] = {
        {0, true, 0, 0},           {-1, true, -1, 86399},  // floor, not truncation toward zero
        {-86400, true, -1, 0},     {kFirst, true, kFirst / 86400, 0},
        {kFirst - 1, false, 0, 0}, {kLast, true, kLast / 86400, 86399},
        {kLast + 1, false, 0, 0},  {kInt64Min, false, 0, 0},
        {kInt64Max, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto instant = rules::utc_from_unix_seconds(c.seconds);
        ASSERT_EQ(instant.has_value(), c.valid);
        if (instant) {
            EXPECT_EQ(instant->days_since_epoch, c.days);
            EXPECT_EQ(instant->second_of_day, c.second_of_day);
        }
    }
}

TEST(HostReader, TimeZoneOnFixtureRoots) {
    const struct {
        const char* root;
        std::optional<std::string> zone;
    } cases[] = {
        {"link", "Europe/Berlin"},         // the link wins over a stale /etc/timezone
        {"relative_link", "Asia/Tokyo"},   // relative target, posix/ variant
        {"two_hop", "Europe/Berlin"},      // a link to a link below zoneinfo/
        {"dangling", "UTC"},               // a link to no file names no zone
        {"loop", "UTC"},                   // nor does a loop of links
        {"copied_zone", "Asia/Tokyo"},     // a copy, named by the file with its content
        {"copied_utc", "Etc/UTC"},         // two files match: the one tzdata lists as a zone
        {"copied_with_timezone", "UTC"},   // /etc/timezone's name (a link here) has the content
        {"stale_timezone", "Asia/Tokyo"},  // /etc/timezone's zone has other content
        {"unnamed_zone", "<+03>-3"},       // no file matches: the copy's own rule
        {"plain_file", "Europe/Paris"},    // not a whole zone file: /etc/timezone names it
        {"truncated_zone", "UTC"},         // the same without /etc/timezone: the C library's UTC
        {"timezone_directory", "UTC"},     // an /etc/timezone that is a directory names nothing
        {"missing", std::string("UTC")},   // no /etc/localtime: the C library's UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(linux_source::time_zone_name_at(std::string(FIXTURES_DIR "/host/") + c.root), c.zone);
    }
}

TEST(HostReader, TimeZoneTexts) {
    // /etc/timezone: the first non-blank line; a further line is not part of the name.
    EXPECT_EQ(linux_source::parse_timezone_file(" Europe/Oslo \n"), "Europe/Oslo");
    EXPECT_EQ(linux_source::parse_timezone_file("Europe/Oslo\n# set by the installer\n"), "Europe/Oslo");
    EXPECT_EQ(linux_source::parse_timezone_file("\n  \nEurope/Oslo\n"), "Europe/Oslo");
    EXPECT_EQ(linux_source::parse_timezone_file(" \n\t\n"), std::nullopt);
    // The link target: only a whole zoneinfo/ directory names a zone.
    EXPECT_EQ(linux_source::zone_from_localtime_target("/usr/share/zoneinfo/right/Etc/UTC"), "Etc/UTC");
    EXPECT_EQ(linux_source::zone_from_localtime_target("/usr/share/myzoneinfo/Etc/UTC"), std::nullopt);
    EXPECT_EQ(linux_source::zone_from_localtime_target("/usr/share/zoneinfo/"), std::nullopt);
}

TEST(HostReader, TimeZoneIsReadOnEveryCall) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("si_tz_" + std::to_string(::getpid()));
    fs::create_directories(root / "etc");
    fs::create_directories(root / "usr/share");
    fs::create_symlink(FIXTURES_DIR "/host/zoneinfo", root / "usr/share/zoneinfo");
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", root / "etc/localtime");
    EXPECT_EQ(linux_source::time_zone_name_at(root.string()), "Europe/Berlin");
    fs::remove(root / "etc/localtime");
    fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", root / "etc/localtime");
    EXPECT_EQ(linux_source::time_zone_name_at(root.string()), "Asia/Tokyo");
    // A name that is not UTF-8 cannot be reported, from either source; with
    // the link leading nowhere that leaves the C library's UTC.
    fs::remove(root / "etc/localtime");
    fs::create_symlink("/usr/share/zoneinfo/Europe/Z\xfcrich", root / "etc/localtime");
    { std::ofstream(root / "etc/timezone") << "Europe/Z\xfcrich\n"; }
    EXPECT_EQ(linux_source::time_zone_name_at(root.string()), "UTC");
    fs::remove_all(root);
}

TEST(HostReader, CopiedZoneSearchIsBounded) {
    const std::string root = FIXTURES_DIR "/host/copied_zone";
    // Asia/ is the first entry of the sorted tree, Asia/Tokyo the second.
    linux_source::ZoneSearchLimits limits;
    limits.max_entries = 2;
    EXPECT_EQ(linux_source::time_zone_name_at(root, limits), "Asia/Tokyo");
    limits.max_entries = 1;
    EXPECT_EQ(linux_source::time_zone_name_at(root, limits), "JST-9");
    // The bytes read to compare: Asia/Tokyo is 309 bytes.
    limits = {};
    limits.max_bytes_compared = 308;
    EXPECT_EQ(linux_source::time_zone_name_at(root, limits), "JST-9");
    limits = {};
    limits.max_localtime_bytes = 308;
    EXPECT_EQ(linux_source::time_zone_name_at(root, limits), "UTC");
}

TEST(HostReader, ZoneFileRule) {
    std::string tokyo;
    {
        std::ifstream in(FIXTURES_DIR "/host/zoneinfo/Asia/Tokyo", std::ios::binary);
        tokyo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(tokyo.size(), 309u);
    EXPECT_EQ(linux_source::parse_tzif(tokyo), "JST-9");
    // Cut anywhere, or with the counts made to overrun the file, it is no zone file.
    for (std::size_t cut : {0u, 4u, 43u, 44u, 200u, 300u, 308u}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(linux_source::parse_tzif(tokyo.substr(0, cut)), std::nullopt);
    }
    std::string overrun = tokyo;
    overrun[32] = '\x7f';  // the first block's transition count
    EXPECT_EQ(linux_source::parse_tzif(overrun), std::nullopt);
    std::string version1 = tokyo;
    version1[4] = '\0';  // only the first block is read, and it has no rule
    EXPECT_EQ(linux_source::parse_tzif(version1), "");
    EXPECT_EQ(linux_source::parse_tzif("TZif2" + std::string(100, '\0')), std::nullopt);
}

TEST(HostReader, ZoneReadFaultsAreErrors) {
    // Every descriptor taken: a link needs none, a copy must be read.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    std::optional<std::string> linked;
    std::exception_ptr failure;
    try {
        linked = linux_source::time_zone_name_at(FIXTURES_DIR "/host/link");
        linux_source::time_zone_name_at(FIXTURES_DIR "/host/copied_zone");
    } catch (...) {
        // Looked at once descriptors are back: the sanitizers' checks need some.
        failure = std::current_exception();
    }
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    std::string error;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const CollectionError& e) {
        error = e.what();
    }
    EXPECT_EQ(linked, "Europe/Berlin");
    // /etc/timezone is the first file opened; under valgrind, which takes
    // descriptors of its own, already the walk along /etc/localtime fails.
    EXPECT_TRUE(error == "Failed to read /etc/timezone: Too many open files" ||
                error == "Failed to read /etc/localtime: Too many open files")
        << error;
}

TEST(HostReader, ProductVersionAndBootTime) {
    EXPECT_EQ(linux_source::read_product_version_at(FIXTURES_DIR "/host/link", "6.1.0"), "12");
    // Only /usr/lib/os-release: used.
    EXPECT_EQ(linux_source::read_product_version_at(FIXTURES_DIR "/host/plain_file", "6.1.0"), "24.04");
    // No VERSION_ID (a rolling release) or no file: the kernel release.
    EXPECT_EQ(linux_source::read_product_version_at(FIXTURES_DIR "/host/copied_zone", "6.1.0"), "6.1.0");
    EXPECT_EQ(linux_source::read_product_version_at(FIXTURES_DIR "/host/missing", "6.1.0"), "6.1.0");

    const struct {
        const char* text;
        std::optional<std::string> version;
    } releases[] = {
        {"VERSION_ID=24.04\n", "24.04"},
        {"VERSION_ID='3.19'\n", "3.19"},
        {"VERSION_ID=\"1\\\"2\"\n", "1\"2"},
        {"VERSION_ID=\"\"\n", std::nullopt},
        {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
    };
    for (const auto& r : releases) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(linux_source::parse_os_release_version(r.text), r.version);
    }

    const struct {
        const char* text;
        std::optional<std::int64_t> boot;
    } boots[] = {
        {"btime\nbtime x\n", std::nullopt},
        {"btime 99999999999999999999\n", std::nullopt},
        {"cpu 1\nbtime 42\n", 42},
        {"btime\t42\n", 42},
        {"btime 1\nbtime 2\n", 2},  // the last line, as for every counter of the file
        {"btime 1\nbtime\n", std::nullopt},
        {"btime 0\n", 0},
        // A time namespace's boot before 1970, printed as unsigned.
        {"btime 18446744073509551616\n", -200000000},
        {"btime 18446744073709551615\n", -1},
        {"btime 9223372036854775808\n", std::numeric_limits<std::int64_t>::min()},
        {"btime 9223372036854775807\n", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& b : boots) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(linux_source::boot_time_seconds(linux_source::parse_proc_stat(b.text)), b.boot);
    }
}

TEST(HostReader, ThisMachine) {
    std::ifstream stat("/proc/stat");
    std::string key;
    std::int64_t btime = -1;
    while (stat >> key) {
        if (key == "btime") {
            stat >> btime;
            break;
        }
    }
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    HostInfo info = HostInfo::collect();
    EXPECT_EQ(info.host_name, names.nodename);
    EXPECT_EQ(info.os_name, names.sysname);
    EXPECT_EQ(info.arch, names.machine);
    EXPECT_EQ(info.boot_time.days_since_epoch * 86400 + info.boot_time.second_of_day, btime);
    EXPECT_FALSE(info.time_zone.empty());
}

}  // namespace
