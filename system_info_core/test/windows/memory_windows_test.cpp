// The memory conversions on recorded answers, and the reader on this machine.
#include <gtest/gtest.h>

#include <winternl.h>

#include <cstring>
#include <vector>

#include "memory_platform.hpp"
#include "system_info_core/collection_error.hpp"
#include "windows/memory_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

// A SystemPageFileInformation answer: each entry followed by its name, as
// the kernel lays them out.
std::vector<std::uint64_t> page_files(const std::vector<std::pair<ULONG, ULONG>>& sizes_and_used,
                                      std::size_t& length) {
    // Rounded up by the 64 spare bytes, the entry size stays a multiple of 8, so each entry begins
    // on an 8-byte boundary of the storage.
    constexpr std::size_t kEntry = sizeof(SYSTEM_PAGEFILE_INFORMATION) + 64;  // room for the name
    // Storage is made of 64-bit words to align the structures. The extra word keeps the vector
    // non-empty when there are no page files, so data() still has memory behind it.
    std::vector<std::uint64_t> storage(sizes_and_used.size() * kEntry / 8 + 1);
    auto* bytes = reinterpret_cast<unsigned char*>(storage.data());
    for (std::size_t i = 0; i < sizes_and_used.size(); ++i) {
        SYSTEM_PAGEFILE_INFORMATION entry{};
        // A zero offset ends the chain, so only the last entry has one; the others step over the
        // name room to the next entry.
        entry.NextEntryOffset = i + 1 < sizes_and_used.size() ? kEntry : 0;
        entry.CurrentSize = sizes_and_used[i].first;
        entry.TotalUsed = sizes_and_used[i].second;
        entry.PeakUsed = sizes_and_used[i].second;
        std::memcpy(bytes + i * kEntry, &entry, sizeof entry);
    }
    // The extra word is not counted: an empty list gives length 0, two files give exactly 2 *
    // kEntry.
    length = sizes_and_used.size() * kEntry;
    return storage;
}

// Used memory is the total less what is available. In MiB the total is 17112760320 / 1048576 =
// 16320 and the available part 9216, which leaves 7104 used.
TEST(WindowsMemory, PhysicalMemoryFromTheStatus) {
    MEMORYSTATUSEX status{};
    status.ullTotalPhys = 17112760320ull;
    status.ullAvailPhys = 9663676416ull;
    MemoryFigures figures = memory_from_status(status);
    EXPECT_EQ(figures.total_bytes, 17112760320ull);
    EXPECT_EQ(figures.used_bytes, 17112760320ull - 9663676416ull);
    MemoryInfo info = MemoryInfo::from_figures(figures);
    EXPECT_EQ(info.total, 16320u);
    EXPECT_EQ(info.used, 7104u);
}

// Sizes arrive in pages and are scaled by the page size passed in. With two files, 261120 free
// pages in the first and 0 in the second give 261120. In the last case 100 - 500 must stop at 0
// and not wrap around as an unsigned value.
TEST(WindowsMemory, SwapIsThePageFilesSummed) {
    struct Case {
        std::vector<std::pair<ULONG, ULONG>> files;  // size and in use, pages
        std::uint64_t total_bytes, free_bytes;
    } cases[] = {
        {{}, 0, 0},                                                      // no page file
        {{{262144, 1024}}, 262144ull * 4096, 261120ull * 4096},          // pagefile.sys, 1 GiB
        {{{262144, 1024}, {131072, 131072}}, 393216ull * 4096, 261120ull * 4096},  // two, one full
        {{{100, 500}}, 100ull * 4096, 0},                                // more in use than its size: full
    };
    for (const Case& c : cases) {
        std::size_t length = 0;
        auto storage = page_files(c.files, length);
        MemoryFigures figures;
        add_page_files(figures, reinterpret_cast<const unsigned char*>(storage.data()), length, 4096);
        EXPECT_EQ(figures.swap_total_bytes, c.total_bytes);
        EXPECT_EQ(figures.swap_free_bytes, c.free_bytes);
    }
}

TEST(WindowsMemory, APageFileChainOutsideTheAnswerThrows) {
    std::size_t length = 0;
    auto storage = page_files({{100, 1}, {100, 1}}, length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(storage.data());
    MemoryFigures figures;
    // Half the length is exactly one entry, so the first entry's offset leads to the very end of
    // the answer, where no second entry can be read.
    EXPECT_THROW(add_page_files(figures, bytes, length / 2, 4096), CollectionError);
    // Eight bytes cannot hold even the fixed part of the first entry.
    EXPECT_THROW(add_page_files(figures, bytes, 8, 4096), CollectionError);
}

TEST(WindowsMemory, WithoutAPageFileListSwapIsTheCommitLimitBeyondPhysicalMemory) {
    // Wine's answer on a Linux host with 2 GiB of swap, 512 MiB of it used.
    MEMORYSTATUSEX status{};
    status.ullTotalPhys = 8ull << 30;
    status.ullAvailPhys = 5ull << 30;
    status.ullTotalPageFile = 10ull << 30;
    status.ullAvailPageFile = (5ull << 30) + (1536ull << 20);
    MemoryFigures figures;
    // Physical memory is taken off both figures: 10 - 8 GiB leaves 2 GiB in total, and 5 GiB +
    // 1536 MiB less the 5 GiB available leaves 1536 MiB free.
    add_commit_swap(figures, status);
    EXPECT_EQ(figures.swap_total_bytes, 2ull << 30);
    EXPECT_EQ(figures.swap_free_bytes, 1536ull << 20);
    // A commit limit no larger than physical memory: no swap.
    status.ullTotalPageFile = status.ullTotalPhys;
    // The figures still hold the 2 GiB from the call above, so the zeros below also show that the
    // call overwrites earlier values.
    add_commit_swap(figures, status);
    EXPECT_EQ(figures.swap_total_bytes, 0u);
    EXPECT_EQ(figures.swap_free_bytes, 0u);
}

TEST(WindowsMemory, ReaderOnThisMachine) {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set beforehand.
    status.dwLength = sizeof status;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    MemoryFigures figures = platform::read_memory_figures();
    EXPECT_EQ(figures.total_bytes, status.ullTotalPhys);
    // Usage moves between the two calls, so only its bounds are checked; the total stays put and
    // can be compared exactly.
    EXPECT_GT(figures.used_bytes, 0u);
    EXPECT_LE(figures.used_bytes, figures.total_bytes);
    EXPECT_LE(figures.swap_free_bytes, figures.swap_total_bytes);
}

}  // namespace
