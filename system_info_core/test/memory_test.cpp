#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "posix/file.hpp"
#include "linux/memory_linux.hpp"
#include "system_info_core/memory.hpp"

using system_info_core::MemoryFigures;
using system_info_core::MemoryInfo;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

struct MemoryCase {
    const char* what;
    MemoryFigures figures;
    std::uint64_t total, used, free;
    double usage;  // as JavaScript sees the float
    bool has_swap;
    std::uint64_t swap_total, swap_used, swap_free;
    double swap_usage;
};

TEST(MemoryRule, WorkedExamples) {
    const MemoryCase cases[] = {
        {"16 GiB with 2 GiB swap",
         {17179869184ull, 11811160064ull, 2147483648ull, 1610612736ull},
         16384,
         11264,
         5120,
         68.75,
         true,
         2048,
         512,
         1536,
         25.0},
        {"24576 MiB, 10000 used",
         {24576 * kMiB, 10000 * kMiB, 0, 0},
         24576,
         10000,
         14576,
         40.690101623535156,
         false,
         0,
         0,
         0,
         0},
        {"3 MiB, 1 used", {3 * kMiB, 1 * kMiB, 0, 0}, 3, 1, 2, 33.333335876464844, false, 0, 0, 0, 0},
        {"swap below 1 MiB is no swap", {4 * kMiB, kMiB, 1048575, 0}, 4, 1, 3, 25.0, false, 0, 0, 0, 0},
        {"1023.5 MiB of 1024 MiB swap free",
         {4 * kMiB, kMiB, 1024 * kMiB, 1023 * kMiB + kMiB / 2},
         4,
         1,
         3,
         25.0,
         true,
         1024,
         0,
         1024,
         0.0},
        {"bytes truncated before the difference",
         {kMiB * 10 + kMiB - 1, kMiB * 5 + kMiB - 1, 0, 0},
         10,
         5,
         5,
         50.0,
         false,
         0,
         0,
         0,
         0},
        {"nothing readable", {0, 0, 0, 0}, 0, 0, 0, 0.0, false, 0, 0, 0, 0},
        {"more used than total", {2 * kMiB, 3 * kMiB, 0, 0}, 2, 3, 0, 150.0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryInfo info = MemoryInfo::from_figures(c.figures);
        EXPECT_EQ(info.total, c.total);
        EXPECT_EQ(info.used, c.used);
        EXPECT_EQ(info.free, c.free);
        EXPECT_EQ(static_cast<double>(info.usage), c.usage);
        ASSERT_EQ(info.swap_total.has_value(), c.has_swap);
        EXPECT_EQ(info.swap_used.has_value(), c.has_swap);
        EXPECT_EQ(info.swap_free.has_value(), c.has_swap);
        EXPECT_EQ(info.swap_usage.has_value(), c.has_swap);
        if (c.has_swap) {
            EXPECT_EQ(*info.swap_total, c.swap_total);
            EXPECT_EQ(*info.swap_used, c.swap_used);
            EXPECT_EQ(*info.swap_free, c.swap_free);
            EXPECT_EQ(*info.swap_used + *info.swap_free, *info.swap_total);
            EXPECT_EQ(static_cast<double>(*info.swap_usage), c.swap_usage);
        }
    }
}

TEST(MeminfoParser, FixtureText) {
    std::string text;
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/meminfo/with_swap", text));
    MemoryFigures f = system_info_core::linux_source::parse_meminfo(text);
    EXPECT_EQ(f.total_bytes, 16318480ull * 1024);
    EXPECT_EQ(f.used_bytes, (16318480ull - 9437184ull) * 1024);
    EXPECT_EQ(f.swap_total_bytes, 2097148ull * 1024);
    EXPECT_EQ(f.swap_free_bytes, 1048576ull * 1024);
}

TEST(MeminfoParser, OddText) {
    using system_info_core::linux_source::parse_meminfo;
    // Old kernels lack MemAvailable: fall back to MemFree.
    MemoryFigures old = parse_meminfo("MemTotal: 1024 kB\nMemFree: 256 kB\n");
    EXPECT_EQ(old.used_bytes, 768u * 1024);
    // Truncated or garbled text leaves figures at 0 instead of guessing.
    MemoryFigures broken = parse_meminfo("MemTotal: \nSwapTotal: 12 kB\nMemAvailable 5");
    EXPECT_EQ(broken.total_bytes, 0u);
    EXPECT_EQ(broken.used_bytes, 0u);
    EXPECT_EQ(broken.swap_total_bytes, 0u);  // no SwapFree: swap counts as unreadable
    // A value too large to be bytes is unreadable, not wrapped.
    MemoryFigures huge = parse_meminfo("MemTotal: 99999999999999999999 kB\n");
    EXPECT_EQ(huge.total_bytes, 0u);
    EXPECT_EQ(parse_meminfo("").total_bytes, 0u);
}

TEST(MeminfoReader, ThisMachine) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    in >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    MemoryInfo info = MemoryInfo::collect();
    EXPECT_EQ(info.total, (kib * 1024) >> 20);
    EXPECT_LE(info.used, info.total);
}

}  // namespace
