// The /proc/stat reader's checks and the boot time, from the file or, where it
// has none, from the clocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;
using system_info_core::CollectionError;

namespace {

constexpr std::int64_t kSecond = 1000000000;

std::int64_t btime_of_this_machine() {
    std::string text;
    EXPECT_TRUE(system_info_core::detail::read_file("/proc/stat", text));
    std::optional<std::int64_t> btime = ls::boot_time_seconds(ls::parse_proc_stat(text));
    EXPECT_TRUE(btime.has_value());
    return btime.value_or(-1);
}

TEST(BootTimeFromClocks, Table) {
    // boot before, real, boot after (ns): the amount lies in
    // [real - boot after, real - boot before].
    const std::int64_t real = 1700000000 * kSecond;
    const struct {
        const char* what;
        std::vector<ls::BootClockReading> readings;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"no reading", {}, std::nullopt},
        {"inside one second", {{5 * kSecond, real + 5 * kSecond + 400, 5 * kSecond + 100}}, 1700000000},
        {"rounded down, never up", {{kSecond, real + kSecond - 300, kSecond + 100}}, 1699999999},
        {"across a second: the next reading settles it",
         {{kSecond, real + kSecond + 50, kSecond + 100}, {kSecond + 200, real + kSecond + 250, kSecond + 220}},
         1700000000},
        {"across a second in every reading: the first midpoint",
         {{kSecond, real + kSecond + 80, kSecond + 100}, {kSecond + 200, real + kSecond + 200, kSecond + 300}},
         1700000000},
        {"a time namespace's boot before 1970 rounds down too",
         {{3000000000 * kSecond, 3000000000 * kSecond - kSecond / 2, 3000000000 * kSecond + 10}},
         -1},
        {"exactly whole", {{7 * kSecond, real + 7 * kSecond, 7 * kSecond}}, 1700000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ls::boot_time_from_clocks(c.readings.data(), c.readings.size()), c.seconds);
    }
}

// btime is whole seconds of the same difference of the kernel's clocks: both
// must agree on every call, so that start times counted from either stay put.
TEST(BootTimeFromClocks, AgreesWithBtimeOnThisMachine) {
    const std::int64_t btime = btime_of_this_machine();
    for (int i = 0; i < 10000; ++i) {
        std::optional<std::int64_t> clocks = ls::clock_boot_time_seconds();
        ASSERT_TRUE(clocks.has_value());
        ASSERT_EQ(*clocks, btime) << "call " << i;
    }
    EXPECT_EQ(btime_of_this_machine(), btime);  // the real clock was not stepped meanwhile
}

TEST(BootTimeReader, FileElseClocks) {
    const std::int64_t btime = btime_of_this_machine();
    const struct {
        const char* root;
        std::int64_t seconds;
    } cases[] = {
        {FIXTURES_DIR "/host/link", 1700000000},   // btime 1700000000
        {FIXTURES_DIR "/proc_stat", btime},        // no /proc/stat (subset=pid)
        {FIXTURES_DIR "/proc_stat/cut", btime},    // cut before btime
        {FIXTURES_DIR "/proc_stat/empty", btime},  // served empty
        {FIXTURES_DIR "/proc_stat/cut_rows", 1700000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(ls::read_boot_time_at(c.root), c.seconds);
    }
    // Another failure than absence is a fault, not a cue for the clocks.
    try {
        ls::read_boot_time_at(FIXTURES_DIR "/proc_stat/directory");
        ADD_FAILURE() << "no CollectionError";
    } catch (const CollectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to read /proc/stat: Is a directory");
    }
}

// A file without a processor row has lost them: usage 0 would be made up.
TEST(ProcessorStatReader, NeedsAProcessorRow) {
    EXPECT_EQ(ls::read_processor_stat_at(FIXTURES_DIR "/proc_stat/cut").cpus.size(), 2u);
    const struct {
        const char* root;
        const char* message;
    } cases[] = {
        {FIXTURES_DIR "/proc_stat/empty", "Failed to read /proc/stat: no cpuN line"},
        // Only the sum row, and a processor row cut before idle.
        {FIXTURES_DIR "/proc_stat/cut_rows", "Failed to read /proc/stat: no cpuN line"},
        {FIXTURES_DIR "/proc_stat", "Failed to read /proc/stat: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        try {
            ls::read_processor_stat_at(c.root);
            ADD_FAILURE() << "no CollectionError";
        } catch (const CollectionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
