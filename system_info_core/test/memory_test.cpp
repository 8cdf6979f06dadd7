/*
 * Checks how raw memory byte counts become the MiB figures of MemoryInfo, and how the text of
 * /proc/meminfo becomes those byte counts. The first test feeds MemoryFigures straight into
 * MemoryInfo::from_figures, so rounding and swap rules are tested without any file. The parser
 * tests then pass literal text or a fixture to parse_meminfo and look at the bytes, the
 * CollectionError message or the fields given to a callback. The last two tests read the running
 * machine, and compare only figures that stay put between two reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "posix/file.hpp"
#include "linux/memory_linux.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/memory.hpp"

using system_info_core::MemoryFigures;
using system_info_core::MemoryInfo;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// One row of the table: figures holds bytes in the order total, used, swap total, swap free, while
// the expected amounts after it are whole MiB. Where has_swap is false the four swap values are
// placeholders that no check reads.
struct MemoryCase {
    const char* what;
    MemoryFigures figures;
    std::uint64_t total, used, free;
    double usage;  // as JavaScript sees the float
    bool has_swap;
    std::uint64_t swap_total, swap_used, swap_free;
    double swap_usage;
};

// Amounts are cut to whole MiB first, and free and usage are worked out from the cut values. 11
// MiB - 1 and 6 MiB - 1 give 10 and 5, so 5 free and exactly 50 percent, where the bytes would
// give about 54.5. Used swap is cut the same way: half a MiB in use counts as 0, and free is then
// 1024 - 0, not 1023. Free stops at 0 when used exceeds total, but usage may pass 100.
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
        // Compared exactly: the float is widened to double, so the expected values carry the
        // float's rounding, such as 40.690101623535156 for 10000 / 24576.
        EXPECT_EQ(static_cast<double>(info.usage), c.usage);
        // The four swap values are present or absent together. This one is an ASSERT because the
        // block below dereferences them.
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
    // Used is MemTotal minus MemAvailable, here 16318480 - 9437184 KiB, and not a figure the file
    // states.
    EXPECT_EQ(f.used_bytes, (16318480ull - 9437184ull) * 1024);
    EXPECT_EQ(f.swap_total_bytes, 2097148ull * 1024);
    EXPECT_EQ(f.swap_free_bytes, 1048576ull * 1024);
}

TEST(MeminfoParser, OddText) {
    using system_info_core::linux_source::parse_meminfo;
    // The swap lines are required even on a machine without swap, so each text here ends with them
    // to get past the parser's check.
    const char* swap = "SwapTotal: 0 kB\nSwapFree: 0 kB\n";
    // Old kernels lack MemAvailable: fall back to MemFree.
    MemoryFigures old = parse_meminfo(std::string("MemTotal: 1024 kB\nMemFree: 256 kB\n") + swap);
    EXPECT_EQ(old.used_bytes, 768u * 1024);
    // The first line of a key counts; lines of another form are passed over.
    MemoryFigures repeated = parse_meminfo(std::string("MemTotal: 5 MB\nMemTotal: 2048 kB\nMemTotal: 4096 kB\n"
                                                       "MemFree: 1024 kB\nMemAvailable: 1536 kB\n") +
                                           swap);
    EXPECT_EQ(repeated.total_bytes, 2048u * 1024);
    // 2048 - 1536 = 512: MemAvailable wins over MemFree when both are there, which would have
    // given 1024.
    EXPECT_EQ(repeated.used_bytes, 512u * 1024);
}

// A file that lacks a line every kernel writes (an empty or cut /proc/meminfo,
// as a broken lxcfs serves it) is an error, never a machine of 0 MiB.
TEST(MeminfoParser, MissingLinesAreErrors) {
    using system_info_core::linux_source::parse_meminfo;
    // Required lines are reported in the order MemTotal, MemFree, SwapTotal, SwapFree, and the
    // message names the first one lacking. MemAvailable is not among them, as it has a fallback. A
    // line without a number or without kB counts as absent, so it gets the same message as a line
    // that was never written.
    const struct {
        const char* what;
        const char* text;
        const char* missing;
    } cases[] = {
        {"empty", "", "MemTotal"},
        {"cut after the first line", "MemTotal: 1024 kB\n", "MemFree"},
        {"cut before swap", "MemTotal: 1024 kB\nMemFree: 256 kB\nMemAvailable: 512 kB\n", "SwapTotal"},
        {"cut inside swap", "MemTotal: 1024 kB\nMemFree: 256 kB\nSwapTotal: 0 kB\nSwapFr", "SwapFree"},
        {"no number", "MemTotal: \nMemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", "MemTotal"},
        {"no unit", "MemTotal: 1024\nMemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", "MemTotal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_meminfo(c.text);
            ADD_FAILURE() << "no CollectionError";
        } catch (const system_info_core::CollectionError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to read /proc/meminfo: no ") + c.missing + " line");
        }
    }
}

// A line that is there with a figure too large is named for what it is.
TEST(MeminfoParser, FiguresOutOfRangeAreNamed) {
    using system_info_core::linux_source::parse_meminfo;
    // The limit is on bytes: 2^54 KiB times 1024 is 2^64 and no longer fits, while 2^54 - 1 KiB
    // does. The SwapTotal figure is ten times 2^64, which would wrap to 0 and pass for a machine
    // without swap. The message repeats the digits as written, with the padding before them
    // dropped.
    const struct {
        const char* what;
        const char* text;
        const char* message;
    } cases[] = {
        {"too large for 64 bits", "MemTotal: 99999999999999999999 kB\nMemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
         "MemTotal out of range (99999999999999999999 kB)"},
        {"18014398509481984 KiB is 2^64 bytes",
         "MemTotal: 18014398509481984 kB\nMemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
         "MemTotal out of range (18014398509481984 kB)"},
        {"swap", "MemTotal: 1 kB\nMemFree: 1 kB\nSwapTotal:   184467440737095516160 kB\nSwapFree: 0 kB\n",
         "SwapTotal out of range (184467440737095516160 kB)"},
        {"the largest MemTotal that fits is read, the SwapFree after it is not", "MemTotal: 18014398509481983 kB\nMemFree: 1 kB\nSwapTotal: 0 kB\n"
         "SwapFree: 99999999999999999999999 kB\n", "SwapFree out of range (99999999999999999999999 kB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_meminfo(c.text);
            ADD_FAILURE() << "no CollectionError";
        } catch (const system_info_core::CollectionError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to read /proc/meminfo: ") + c.message);
        }
    }
}

TEST(MeminfoParser, EveryFieldInOnePass) {
    std::vector<std::tuple<std::string, std::uint64_t, bool>> fields;
    system_info_core::linux_source::parse_meminfo(
        "MemTotal:  100 kB\nMemFree: 50 kB\nActive(anon):  7 kB\nHugePages_Total:  3\nOdd: 5 MB\n: 4 kB\n"
        "NoNumber: kB\nSwapTotal: 0 kB\nSwapFree: 0 kB",
        [&](std::string_view key, std::uint64_t value, bool kib) {
            // The key is copied into a string because a string_view does not own its characters.
            fields.emplace_back(std::string(key), value, kib);
        });
    // Fields come in file order, and a bare count such as HugePages_Total is passed on with the
    // flag false. Another unit, an empty key or a missing number drops the line.
    decltype(fields) expected = {{"MemTotal", 100, true},       {"MemFree", 50, true},  {"Active(anon)", 7, true},
                                 {"HugePages_Total", 3, false}, {"SwapTotal", 0, true}, {"SwapFree", 0, true}};
    EXPECT_EQ(fields, expected);  // the last line needs no newline
}

TEST(MeminfoReader, TotalForProcessSharesHasAFallback) {
    namespace ls = system_info_core::linux_source;
    std::string text;
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/meminfo", text));
    std::uint64_t mem_total = ls::parse_meminfo(text).total_bytes;
    // With MemTotal the file's; without the file (subset=pid) or without the
    // line (a file served empty), sysinfo(2), which is the same figure.
    EXPECT_EQ(ls::read_total_memory_bytes_at(FIXTURES_DIR "/container"), 4194304ull * 1024);
    // The argument is a directory standing in for /proc, so this one has no file named meminfo
    // inside it and the fallback answers.
    EXPECT_EQ(ls::read_total_memory_bytes_at(FIXTURES_DIR "/meminfo"), mem_total);
    EXPECT_EQ(ls::read_total_memory_bytes_at(FIXTURES_DIR "/meminfo/empty"), mem_total);
    // Another failure than absence is a fault.
    EXPECT_THROW(ls::read_total_memory_bytes_at(FIXTURES_DIR "/meminfo/directory"), system_info_core::CollectionError);
}

TEST(MeminfoReader, ThisMachine) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    in >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    MemoryInfo info = MemoryInfo::collect();
    // MemTotal is fixed while the machine runs, so two separate reads agree after the same cut to
    // MiB. Used memory moves between them and is only held to its upper bound.
    EXPECT_EQ(info.total, (kib * 1024) >> 20);
    EXPECT_LE(info.used, info.total);
}

}  // namespace
