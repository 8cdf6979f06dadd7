// The processor conversions on recorded answers, and the reader on this
// machine (under Wine: the Linux host's processors).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/text.hpp"
#include "cpu_platform.hpp"
#include "windows/cpu_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION performance(LONGLONG idle, LONGLONG kernel, LONGLONG user) {
    SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION row{};
    row.IdleTime.QuadPart = idle;
    row.KernelTime.QuadPart = kernel;
    row.UserTime.QuadPart = user;
    return row;
}

TEST(WindowsCpu, PerformanceRowsGiveBusyAsKernelLessIdlePlusUser) {
    // Kernel time includes idle time; a kernel figure below idle (never
    // documented, seen on some hypervisors) gives no kernel-mode busy time.
    SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION rows[] = {performance(700, 1000, 200), performance(50, 40, 10)};
    // The last argument is the id of the first row, and later rows count up from it: 64, then 65.
    // Row 0 is busy for 1000 - 700 + 200 = 500; in row 1 the negative 40 - 50 counts as 0, which
    // leaves the user time of 10.
    auto times = cpu_times_from_performance(rows, 2, 64);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].cpu_id, 64u);
    EXPECT_EQ(times[0].idle_ticks, 700u);
    EXPECT_EQ(times[0].busy_ticks, 500u);
    EXPECT_EQ(times[1].cpu_id, 65u);
    EXPECT_EQ(times[1].busy_ticks, 10u);
}

// A GetLogicalProcessorInformationEx answer: entries of their own Size.
std::vector<unsigned char> relations(const std::vector<std::pair<LOGICAL_PROCESSOR_RELATIONSHIP, DWORD>>& entries) {
    std::vector<unsigned char> buffer;
    for (auto [relation, size] : entries) {
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX entry{};
        entry.Relationship = relation;
        entry.Size = size;
        std::size_t at = buffer.size();
        // At least 8 bytes per entry, so that the Relationship and Size fields fit even when the
        // entry claims a Size of 0. Whatever lies beyond them stays zero.
        buffer.resize(at + std::max<std::size_t>(size, 8));
        std::memcpy(buffer.data() + at, &entry, std::min<std::size_t>(sizeof entry, 8));
    }
    return buffer;
}

TEST(WindowsCpu, CoresAreTheProcessorCoreRelations) {
    // The package entry in the middle must be stepped over by its Size: five entries, four of them
    // cores.
    auto four = relations({{RelationProcessorCore, 48}, {RelationProcessorCore, 48}, {RelationProcessorPackage, 48},
                           {RelationProcessorCore, 48}, {RelationProcessorCore, 48}});
    EXPECT_EQ(count_processor_cores(four.data(), four.size()), std::optional<std::uint32_t>(4));
    auto none = relations({{RelationProcessorPackage, 48}});
    EXPECT_EQ(count_processor_cores(none.data(), none.size()), std::nullopt);
    EXPECT_EQ(count_processor_cores(nullptr, 0), std::nullopt);
    // An entry claiming more than the answer holds, or less than its header,
    // is no count rather than a read past the buffer or a loop.
    auto overrun = relations({{RelationProcessorCore, 48}, {RelationProcessorCore, 48}});
    // One byte short: the second entry starts at 48 and claims 48 with 47 left. The whole count is
    // dropped, not cut to 1.
    EXPECT_EQ(count_processor_cores(overrun.data(), overrun.size() - 1), std::nullopt);
    auto zero = relations({{RelationProcessorCore, 0}});
    EXPECT_EQ(count_processor_cores(zero.data(), zero.size()), std::nullopt);
}

TEST(WindowsCpu, FrequencyIsProcessorZerosCurrentMhzElseTheRegistry) {
    // Processor 1 comes first on purpose: the row is found by its number, and taking the first row
    // would give 3100.
    ProcessorPowerInformation rows[2] = {{1, 3600, 3100, 3600, 0, 0}, {0, 3600, 2800, 3600, 0, 0}};
    EXPECT_EQ(frequency_mhz(rows, 2, 3600u), 2800u);
    // A zero current frequency falls back to the registry's 3600, not to processor 1's 3100; with
    // no registry value either, the result is 0.
    rows[1].CurrentMhz = 0;
    EXPECT_EQ(frequency_mhz(rows, 2, 3600u), 3600u);
    EXPECT_EQ(frequency_mhz(rows, 2, std::nullopt), 0u);
}

TEST(WindowsCpu, BrandIsTrimmed) {
    EXPECT_EQ(brand_text(std::string("       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  ")),
              "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(brand_text(std::nullopt), "");
}

TEST(WindowsCpu, ReaderOnThisMachine) {
    long logical = platform::configured_processors();
    ASSERT_GE(logical, 1);
    std::vector<CpuTimes> times = platform::read_cpu_times();
    EXPECT_EQ(times.size(), static_cast<std::size_t>(logical));
    // Ids run from 0 without gaps, in the order of the list.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i].cpu_id, i);
    auto cores = platform::read_physical_cores();
    // The core count is optional, so its bounds are checked only when there is one; cores can't
    // outnumber logical processors.
    if (cores) {
        EXPECT_GE(*cores, 1u);
        EXPECT_LE(*cores, static_cast<std::uint32_t>(logical));
    }
    platform::CpuEntry entry = platform::read_cpu_entry();
    // Trimming again must change nothing, which also holds for an empty brand.
    EXPECT_EQ(entry.brand, std::string(system_info_core::detail::trim(entry.brand)));
    EXPECT_TRUE(platform::list_temperature_sensors().empty());
}

}  // namespace
