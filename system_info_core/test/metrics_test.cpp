#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/file.hpp"
#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/metrics.hpp"

namespace ls = system_info_core::linux_source;
using system_info_core::CollectionError;

namespace {

const std::string kMachine = std::string(FIXTURES_DIR) + "/metrics/machine";
const std::string kBare = std::string(FIXTURES_DIR) + "/metrics/bare";

TEST(MetricsProcStat, RowsCountersAndOddLines) {
    auto figures = ls::parse_proc_stat(
        "cpu  1 2 3 4\n"
        "cpu0 10 20 30 40 50 60 70 80 90 100\n"
        "cpu1 1 2 3 4 5 6 7\n"  // an old kernel: no steal or guest columns
        "cpuX 1 2 3\n"          // not a processor row
        "cpu2\n"                // no figures at all
        "intr 99 1 2\nctxt 12\nbtime 1700000000\nprocesses 5\nprocs_running 2\nprocs_blocked 0\n"
        "ctxt\n");  // a later malformed line loses the figure, never invents one
    ASSERT_EQ(figures.cpus.size(), 2u);
    EXPECT_EQ(figures.cpus[0].cpu, "0");
    EXPECT_EQ(*figures.cpus[0].ticks[9], 100u);
    EXPECT_EQ(figures.cpus[1].cpu, "1");
    EXPECT_EQ(*figures.cpus[1].ticks[6], 7u);
    EXPECT_FALSE(figures.cpus[1].ticks[7].has_value());
    EXPECT_EQ(*figures.interrupts, 99u);
    EXPECT_FALSE(figures.context_switches.has_value());
    EXPECT_EQ(*figures.boot_time_seconds, 1700000000u);
    EXPECT_EQ(*figures.forks, 5u);
    EXPECT_EQ(*figures.procs_running, 2u);
    EXPECT_EQ(*figures.procs_blocked, 0u);
}

TEST(MetricsMeminfo, FieldsWithAndWithoutUnits) {
    auto fields = ls::parse_meminfo_fields(
        "MemTotal:  100 kB\nActive(anon):  7 kB\nHugePages_Total:  3\nOdd: 5 MB\n: 4 kB\nNoNumber: kB\n"
        "MemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\nTrail: 9 kB");
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0].key, "MemTotal");
    EXPECT_TRUE(fields[0].kib);
    EXPECT_EQ(fields[1].key, "Active(anon)");
    EXPECT_EQ(fields[2].key, "HugePages_Total");
    EXPECT_FALSE(fields[2].kib);
    EXPECT_EQ(fields[2].value, 3u);
    EXPECT_EQ(fields[6].key, "Trail");  // the last line needs no newline
    // A file served empty is an error, not a machine without memory families.
    try {
        ls::parse_meminfo_fields("");
        FAIL() << "no error";
    } catch (const CollectionError& error) {
        EXPECT_STREQ(error.what(), "Failed to read /proc/meminfo: no MemTotal line");
    }
}

TEST(MetricsLoadavg, Table) {
    struct Case {
        const char* text;
        bool ok;
        double one, five, fifteen;
    } cases[] = {
        {"0.52 1.25 10.07 2/345 6789\n", true, 0.52, 1.25, 10.07},
        {"12 3.5 0.00", true, 12, 3.5, 0},
        {"0.52 1.25\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"-1 2 3", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto load = ls::parse_loadavg(c.text);
        ASSERT_EQ(load.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(load->one, c.one) << c.text;
        EXPECT_DOUBLE_EQ(load->five, c.five) << c.text;
        EXPECT_DOUBLE_EQ(load->fifteen, c.fifteen) << c.text;
    }
}

TEST(MetricsDiskstats, KernelLayoutsAndDamagedLines) {
    auto devices = ls::parse_diskstats(
        "   8 0 sda 1 2 3 4 5 6 7 8 9 10 11\n"                        // 11 columns (before 4.18)
        "   8 16 sdb 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"           // 15 (discards)
        " 259 0 nvme0n1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"  // 17 (flushes)
        "   8 32 sdc 1 2 3\n"                                         // truncated
        "   8 48 sdd 1 2 3 4 5 6 7 8 9 10 x1\n"                       // damaged
        "   8 64\n");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "sda");
    EXPECT_EQ(devices[0].fields.size(), 11u);
    EXPECT_EQ(devices[1].fields.size(), 15u);
    EXPECT_EQ(devices[2].name, "nvme0n1");
    EXPECT_EQ(devices[2].fields.back(), 17u);
}

TEST(MetricsNetDev, HeadingsSkippedCountersKept) {
    std::string text;
    ASSERT_TRUE(system_info_core::detail::read_file(kMachine + "/proc/self/net/dev", text));
    text += "  short: 1 2 3\n";
    text += "  w\xff: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";  // names are bytes; labels must be UTF-8
    auto interfaces = ls::parse_net_dev(text);
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[2].name, "w\xef\xbf\xbd");
    EXPECT_EQ(interfaces[0].name, "lo");
    EXPECT_EQ(interfaces[1].name, "eth0");
    EXPECT_EQ(interfaces[1].fields[0], 286547676u);
    EXPECT_EQ(interfaces[1].fields[8], 277066u);
    EXPECT_EQ(interfaces[1].fields[15], 12u);
}

TEST(MetricsOsRelease, QuotedCommentedAndBlank) {
    auto fields = ls::parse_os_release_fields("# c\n\nNAME=\"A \\\"B\\\"\"\nID=debian\nX='y z'\n=bad\nnoequals\n");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].first, "NAME");
    EXPECT_EQ(fields[0].second, "A \"B\"");
    EXPECT_EQ(fields[1].second, "debian");
    EXPECT_EQ(fields[2].second, "y z");
}

TEST(MetricsHwmonChip, NamesLikeTheNodeExporter) {
    struct Case {
        const char* device;
        const char* name;
        const char* dir;
        const char* expected;
    } cases[] = {
        {"/sys/devices/platform/coretemp.0", "coretemp\n", "hwmon1", "platform_coretemp_0"},
        {"/sys/devices/pci0000:00/0000:00:18.3", "k10temp\n", "hwmon2", "pci0000:00_0000:00:18_3"},
        {"/sys/devices/virtual/thermal/thermal_zone0", "acpitz", "hwmon0", "thermal_thermal_zone0"},
        {"", "Acpi TZ\n", "hwmon0", "acpi_tz"},
        {"", "", "hwmon3", "hwmon3"},
        {"/___", "", "hwmon4", "hwmon4"},
    };
    for (const Case& c : cases) EXPECT_EQ(ls::hwmon_chip_name(c.device, c.name, c.dir), c.expected) << c.device;
}

TEST(MetricsReader, FixtureMachine) {
    auto s = ls::read_metrics_at(kMachine);
    ASSERT_EQ(s.stat.cpus.size(), 2u);
    EXPECT_EQ(*s.stat.context_switches, 987654u);
    EXPECT_EQ(s.memory.front().key, "MemTotal");
    EXPECT_DOUBLE_EQ(s.load.fifteen, 10.07);
    EXPECT_EQ(s.block_devices.size(), 4u);  // the choice of devices is the exposition's
    EXPECT_EQ(s.interfaces.size(), 2u);
    ASSERT_EQ(s.volumes.size(), 1u);  // tmpfs and proc are no volumes
    EXPECT_EQ(s.volumes[0].device, "/dev/vda");
    EXPECT_EQ(s.volumes[0].fs_type, "ext4");
    EXPECT_GT(s.volumes[0].size_bytes, 0u);
    EXPECT_LE(s.volumes[0].avail_bytes, s.volumes[0].free_bytes);

    // The unreadable channel is left out; a negative reading stays negative.
    ASSERT_EQ(s.hwmon.size(), 3u);
    EXPECT_EQ(s.hwmon[0].chip, "platform_coretemp_0");
    EXPECT_EQ(s.hwmon[0].chip_name, "coretemp");
    EXPECT_EQ(s.hwmon[0].sensor, "temp1");
    EXPECT_EQ(*s.hwmon[0].label, "Package id 0");
    EXPECT_DOUBLE_EQ(s.hwmon[0].celsius, 45.5);
    EXPECT_FALSE(s.hwmon[1].label.has_value());
    EXPECT_DOUBLE_EQ(s.hwmon[1].celsius, -1.25);
    EXPECT_EQ(s.hwmon[2].chip, "acpi_tz");
    // A zone without a temperature file has no reading.
    ASSERT_EQ(s.thermal_zones.size(), 1u);
    EXPECT_EQ(s.thermal_zones[0].zone, "0");
    EXPECT_EQ(s.thermal_zones[0].type, "x86_pkg_temp");
    EXPECT_DOUBLE_EQ(s.thermal_zones[0].celsius, 51.0);
    ASSERT_EQ(s.os_release.size(), 4u);
    EXPECT_EQ(s.os_release[1].second, "Debian GNU/Linux");
}

TEST(MetricsReader, WhatTheMachineLacksIsEmpty) {
    auto s = ls::read_metrics_at(kBare);
    EXPECT_TRUE(s.block_devices.empty());
    EXPECT_TRUE(s.interfaces.empty());
    EXPECT_TRUE(s.hwmon.empty());
    EXPECT_TRUE(s.thermal_zones.empty());
    EXPECT_TRUE(s.os_release.empty());
    EXPECT_EQ(s.stat.cpus.size(), 2u);
}

TEST(MetricsReader, AMissingRequiredSourceThrows) {
    const std::string none = std::string(FIXTURES_DIR) + "/metrics/none";
    try {
        ls::read_metrics_at(none);
        FAIL() << "no error";
    } catch (const CollectionError& error) {
        EXPECT_STREQ(error.what(), "Failed to read /proc/stat: No such file or directory");
    }
    // A loadavg that is there but says nothing sensible is a fault, not a 0.
    try {
        ls::read_metrics_at(std::string(FIXTURES_DIR) + "/metrics/bad_loadavg");
        FAIL() << "no error";
    } catch (const CollectionError& error) {
        EXPECT_STREQ(error.what(), "Failed to read /proc/loadavg: Invalid argument");
    }
}

TEST(MetricsReader, ThisMachine) {
    auto s = system_info_core::MetricsSnapshot::collect();
    std::string meminfo;
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/meminfo", meminfo));
    auto fields = ls::parse_meminfo_fields(meminfo);
    ASSERT_FALSE(s.memory.empty());
    EXPECT_EQ(s.memory.front().key, fields.front().key);
    EXPECT_EQ(s.memory.front().value, fields.front().value);  // MemTotal does not move
    EXPECT_FALSE(s.stat.cpus.empty());
    EXPECT_TRUE(s.stat.boot_time_seconds.has_value());
    EXPECT_FALSE(s.uname.sysname.empty());
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    for (const auto& v : s.volumes) {
        if (v.mount_point != "/") continue;
        EXPECT_EQ(v.size_bytes, static_cast<std::uint64_t>(root.f_blocks) * root.f_frsize);
    }
}

}  // namespace
