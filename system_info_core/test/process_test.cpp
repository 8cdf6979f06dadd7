/*
 * Checks process collection on Linux from the pure rules up to the running machine. ProcessEntry
 * tables built by hand go through ProcessInfo::from_table to test figures, tree shape, clock reads
 * and release; hand-made ProcessSample lists go through ProcessTable::update to test differences
 * between refreshes. The readers and parsers then run on fixture trees and on a scratch /proc
 * whose files are changed one case at a time. Cheaper readings, the subtree walk and the counters
 * alone, are held against the full scan. The last tests read the real /proc, so they compare with
 * values taken from the kernel in the same run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "posix/file.hpp"
#include "linux/proc_stat.hpp"
#include "linux/process_linux.hpp"
#include "small_stack.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/process.hpp"

using system_info_core::ProcessEntry;
using system_info_core::ProcessInfo;
using system_info_core::ProcessSample;
using system_info_core::ProcessTable;
using system_info_core::WallClock;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// A table row with only its links and name set. Parent 0 leaves the optional parent empty, which
// is how the tests write a process without a parent; fields not set here keep ProcessEntry's
// defaults.
ProcessEntry entry(std::uint32_t pid, std::uint32_t parent, std::string name = "p") {
    ProcessEntry e;
    e.pid = pid;
    if (parent != 0) e.parent = parent;
    e.name = std::move(name);
    return e;
}

// Returns the same second on each call, so a run time can be worked out by hand: a start of 100
// under fixed_clock(160) gives 60.
WallClock fixed_clock(std::uint64_t seconds) {
    return [seconds]() -> std::optional<std::uint64_t> { return seconds; };
}

// Direct children in list order. An absent list and an empty one both give an empty vector, so
// tests that mean "no list at all" check sub_list.has_value() themselves.
std::vector<std::uint32_t> child_pids(const ProcessInfo& info) {
    std::vector<std::uint32_t> pids;
    if (info.sub_list) {
        for (const ProcessInfo& child : *info.sub_list) pids.push_back(child.pid);
    }
    return pids;
}

TEST(ProcessRule, Figures) {
    // One row of input figures and the record expected from them. The optional doubles hold the
    // float result widened to double: 12.34 as a float becomes 12.34000015258789.
    struct Case {
        const char* what;
        float cpu_percent;
        std::uint64_t resident_bytes, total_bytes, start, now;
        std::optional<double> cpu_usage, memory_usage;  // as JavaScript sees the floats
        double used_memory;
        std::uint64_t run_time;
    };
    // The first row works out as 1.5 MiB of 16 MiB = 9.375 %, rounded to 9.38, with 160 - 100 = 60
    // seconds of run time. In the last row the total is 0, so the share is absent instead of a
    // division by zero, and the start (200) lies after now (100), so the run time stops at 0
    // instead of wrapping around in unsigned arithmetic.
    const Case cases[] = {
        {"first sample: no CPU figure", 0.0f, 3 * kMiB / 2, 16 * kMiB, 100, 160, std::nullopt, 9.38, 1.5, 60},
        {"CPU rounded to two decimals", 12.344f, 0, 16 * kMiB, 100, 100, 12.34000015258789, 0.0, 0, 0},
        {"negative CPU figure is absent", -1.0f, kMiB, 3 * kMiB, 0, 5000, std::nullopt, 33.33000183105469, 1, 5000},
        {"unknown total memory", 0.07f, kMiB, 0, 200, 100, 0.07000000029802322, std::nullopt, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessEntry e = entry(7, 0);
        e.cpu_percent = c.cpu_percent;
        e.resident_bytes = c.resident_bytes;
        e.start_time_seconds = c.start;
        ProcessInfo info = ProcessInfo::from_table({e}, 7, c.total_bytes, fixed_clock(c.now));
        // Presence is asserted before the value is read, because dereferencing an empty optional
        // is undefined. The same guard stands before the memory share.
        ASSERT_EQ(info.cpu_usage.has_value(), c.cpu_usage.has_value());
        if (c.cpu_usage) {
            EXPECT_EQ(static_cast<double>(*info.cpu_usage), *c.cpu_usage);
        }
        ASSERT_EQ(info.memory_usage.has_value(), c.memory_usage.has_value());
        // The expected value goes through float first, so that a short literal such as 9.38 is
        // compared as its nearest float and not as the slightly different double.
        if (c.memory_usage) {
            EXPECT_EQ(static_cast<double>(*info.memory_usage),
                      static_cast<double>(static_cast<float>(*c.memory_usage)));
        }
        EXPECT_EQ(info.used_memory, c.used_memory);
        EXPECT_EQ(info.start_time, c.start);
        EXPECT_EQ(info.run_time, c.run_time);
        EXPECT_FALSE(info.sub_list.has_value());
    }
}

TEST(ProcessRule, MissingIdGivesPlaceholder) {
    // The id is looked up once in an empty table and once in a table that holds only another
    // process; both must give the same placeholder. The id asked for is the largest 32-bit value
    // and has to come back unchanged.
    for (const auto& table : {std::vector<ProcessEntry>{}, std::vector<ProcessEntry>{entry(1, 0)}}) {
        ProcessInfo info = ProcessInfo::from_table(table, 4294967295u, 16 * kMiB, fixed_clock(100));
        EXPECT_EQ(info.pid, 4294967295u);
        EXPECT_EQ(info.name, "Unknown");
        EXPECT_EQ(info.start_time, 0u);
        // The clock says 100 here, so a run time computed from start 0 would be 100. The
        // placeholder keeps 0.
        EXPECT_EQ(info.run_time, 0u);
        EXPECT_EQ(info.used_memory, 0.0);
        EXPECT_FALSE(info.cpu_usage || info.memory_usage || info.sub_list);
    }
}

TEST(ProcessRule, TreeNestsChildrenInTableOrder) {
    // 1 -> {5, 3}; 5 -> {9}; 3 -> {}; 4 has parent 0; 8's parent is not listed.
    std::vector<ProcessEntry> table = {entry(5, 1), entry(1, 0),  entry(9, 5), entry(3, 1),
                                       entry(4, 0), entry(8, 77), entry(2, 0)};
    // Row 5 stands before its parent 1 in the table, so children must be found wherever their
    // parent's row is. The expected order 5, 3 is that of the rows, not of the ids.
    ProcessInfo root = ProcessInfo::from_table(table, 1, kMiB, fixed_clock(10));
    EXPECT_EQ(child_pids(root), (std::vector<std::uint32_t>{5, 3}));
    const ProcessInfo& five = (*root.sub_list)[0];
    EXPECT_EQ(child_pids(five), (std::vector<std::uint32_t>{9}));
    // A leaf has no list at all, which is a different record from one with an empty list;
    // child_pids could not tell the two apart.
    EXPECT_FALSE((*five.sub_list)[0].sub_list.has_value());
    EXPECT_FALSE((*root.sub_list)[1].sub_list.has_value());
    EXPECT_FALSE(ProcessInfo::from_table(table, 4, kMiB, fixed_clock(10)).sub_list.has_value());
}

TEST(ProcessRule, ParentCyclesEndTheDescent) {
    // 10 <-> 11 point at each other; 12 is its own parent.
    std::vector<ProcessEntry> table = {entry(10, 11), entry(11, 10), entry(12, 12), entry(13, 12)};
    // Starting from 10, its child 11 is listed, but 11's own child would be 10 again, which is
    // already on the path. The descent stops there and 11 ends up as a leaf.
    ProcessInfo ten = ProcessInfo::from_table(table, 10, kMiB, fixed_clock(10));
    EXPECT_EQ(child_pids(ten), (std::vector<std::uint32_t>{11}));
    EXPECT_FALSE((*ten.sub_list)[0].sub_list.has_value());
    // 12 names itself as parent and must not appear among its own children; 13, an ordinary child,
    // still does.
    ProcessInfo twelve = ProcessInfo::from_table(table, 12, kMiB, fixed_clock(10));
    EXPECT_EQ(child_pids(twelve), (std::vector<std::uint32_t>{13}));
}

TEST(ProcessRule, DeepChainsNestInFullWithoutRecursion) {
    // A fork chain 100,000 deep, built and released on a stack far too small
    // to nest it: every level is there.
    std::vector<ProcessEntry> table;
    // Pid 1 gets parent 0 and so becomes the root; each later pid hangs below the one before it,
    // giving a single chain.
    for (std::uint32_t pid = 1; pid <= 100000; ++pid) table.push_back(entry(pid, pid - 1));
    // The tree is built, walked and destroyed inside the lambda, so the destructor of root also
    // runs on the small stack. Moving root outside would leave the release untested.
    test_support::run_on_small_stack([&] {
        ProcessInfo root = ProcessInfo::from_table(table, 1, kMiB, fixed_clock(10));
        std::size_t depth = 1;
        const ProcessInfo* node = &root;
        // A loop rather than a recursive walk, since recursion over 100,000 levels would itself
        // exhaust this stack. Depth starts at 1 for the root, so the last node must be both number
        // 100000 and pid 100000.
        while (node->sub_list) {
            ASSERT_EQ(node->sub_list->size(), 1u);
            node = &node->sub_list->front();
            ++depth;
        }
        EXPECT_EQ(depth, 100000u);
        EXPECT_EQ(node->pid, 100000u);
    });
}

// A tree node whose lists fail to allocate once `allocations_left` runs out,
// to drive the release down its path that cannot allocate.
int allocations_left = -1;  // -1: no limit
// Constructed minus destroyed TestNodes. It returns to 0 only if each node was destroyed exactly
// as often as it was constructed, so it shows leaks and double destruction alike.
int live_nodes = 0;
// Takes its memory from std::allocator but consults the global budget first. It holds no state, so
// instances compare equal, memory from one can be freed through another, and a moved vector can
// hand over its buffer instead of allocating a new one. The converting constructor lets a
// container rebind it to another element type.
template <class T>
struct FailingAllocator {
    using value_type = T;
    FailingAllocator() = default;
    template <class U>
    FailingAllocator(const FailingAllocator<U>&) {}
    T* allocate(std::size_t n) {
        // The counter stays at 0 after a failure, so later requests fail as well until the test
        // resets it. With a budget of 3, three allocations succeed and the fourth throws.
        if (allocations_left == 0) throw std::bad_alloc();
        if (allocations_left > 0) --allocations_left;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    friend bool operator==(const FailingAllocator&, const FailingAllocator&) { return true; }
    friend bool operator!=(const FailingAllocator&, const FailingAllocator&) { return false; }
};
// The smallest type release_subtree can work on here: a node with an optional sub_list of its own
// kind.
struct TestNode {
    TestNode() { ++live_nodes; }
    // Counts the new node too, because the moved-from node is still destroyed later and will count
    // itself down. Without the increment live_nodes would fall below 0 whenever nodes are moved.
    TestNode(TestNode&& other) noexcept : sub_list(std::move(other.sub_list)) { ++live_nodes; }
    // The subtree is released before the member sub_list is destroyed. Otherwise the vector would
    // destroy its children, they would destroy theirs, and the nesting would use stack for each
    // level.
    ~TestNode() {
        system_info_core::detail::release_subtree(*this);
        --live_nodes;
    }
    std::optional<std::vector<TestNode, FailingAllocator<TestNode>>> sub_list;
};

TEST(ProcessRule, ReleaseWithoutMemoryLeftStillReleasesEverything) {
    // Wide levels under a deep chain, so that the release's work list must
    // grow; once it cannot, the rest goes leaf by leaf.
    for (int allowed : {-1, 0, 1, 3}) {
        // The budgets cover no limit (-1), failure on the first allocation (0), and failure after
        // one or three have succeeded, so that the release has to switch over at different points.
        SCOPED_TRACE(allowed);
        test_support::run_on_small_stack([&] {
            {
                // The inner block makes root die while the budget is in force, and before
                // live_nodes is checked.
                TestNode root;
                TestNode* node = &root;
                // Each level adds three nodes and continues below the last, leaving two leaves
                // beside the chain: 2000 levels make 6000 nodes plus the root. The pointer stays
                // valid because a level's list is not resized again once the loop has moved on.
                for (int level = 0; level < 2000; ++level) {
                    node->sub_list.emplace();
                    node->sub_list->resize(3);
                    node = &node->sub_list->back();
                }
                // Set only after the tree is complete; earlier, building it would run into the
                // limit instead of the release.
                allocations_left = allowed;
            }
            // The limit is lifted before the next round, which has to allocate its own tree. The
            // count must be 0 under each budget, whether or not the release could allocate.
            allocations_left = -1;
            EXPECT_EQ(live_nodes, 0);
        });
    }
}

TEST(ProcessRule, EachRecordReadsTheClockOnceBeforeItsChildren) {
    std::uint64_t ticks = 1000;
    int calls = 0;
    // Counts its calls and hands out 1000, 1001, 1002. It captures by reference, so calls made
    // through a copy of the clock still reach the counters of this test.
    WallClock clock = [&]() -> std::optional<std::uint64_t> {
        ++calls;
        return ticks++;
    };
    std::vector<ProcessEntry> table = {entry(1, 0), entry(2, 1), entry(3, 2)};
    ProcessInfo root = ProcessInfo::from_table(table, 1, kMiB, clock);
    EXPECT_EQ(calls, 3);
    // These entries start at 0, so the run time is the tick itself and shows when the record was
    // made: parent 1000, child 1001, grandchild 1002. Reading the clock after the children would
    // reverse them, and reading it once for the tree would make them equal.
    EXPECT_EQ(root.run_time, 1000u);
    EXPECT_EQ((*root.sub_list)[0].run_time, 1001u);
    EXPECT_EQ((*(*root.sub_list)[0].sub_list)[0].run_time, 1002u);
}

TEST(ProcessRule, ClockBeforeEpochCannotComplete) {
    // An empty result stands for a wall clock before 1970. A listed process then has no run time
    // to report, and the whole collection throws instead of returning a made-up 0.
    WallClock before_epoch = []() -> std::optional<std::uint64_t> { return std::nullopt; };
    EXPECT_THROW(ProcessInfo::from_table({entry(1, 0)}, 1, kMiB, before_epoch), system_info_core::CollectionError);
    // A missing id needs no clock.
    EXPECT_EQ(ProcessInfo::from_table({entry(1, 0)}, 2, kMiB, before_epoch).name, "Unknown");
}

TEST(ProcessRule, NameBecomesUtf8) {
    ProcessInfo info = ProcessInfo::from_table({entry(1, 0,
                                                      "bad\xff"
                                                      "name")},
                                               1, kMiB, fixed_clock(1));
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD, while
    // the valid text on both sides is kept.
    EXPECT_EQ(info.name, "bad\xEF\xBF\xBDname");
}

// A sample as a reader would deliver it, with only the fields the difference rules use. The start
// key tells two processes under one pid apart; an empty counter means it could not be read.
ProcessSample raw_sample(std::uint32_t pid, std::uint64_t start_key, std::uint64_t cpu_ns,
                         std::optional<std::uint64_t> read, std::optional<std::uint64_t> written) {
    ProcessSample s;
    s.pid = pid;
    s.start_key = start_key;
    s.cpu_time_ns = cpu_ns;
    s.read_bytes = read;
    s.written_bytes = written;
    return s;
}

// Throws for a pid that is not listed, so a test fails with a message instead of dereferencing the
// end iterator. The result refers into the table's entries: keep the table alive and do not update
// it while the reference is in use.
const ProcessEntry& find(const ProcessTable& table, std::uint32_t pid) {
    const auto& entries = table.entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    if (it == entries.end()) throw std::runtime_error("pid not in table");
    return *it;
}

TEST(ProcessTableRule, SecondRefreshDerivesCpuDifferences) {
    // The root is not needed here: samples and times are handed straight to update, so the figures
    // depend on nothing but the arguments.
    ProcessTable table("/nonexistent");
    table.update({raw_sample(1, 10, 1000000000, 0, 0), raw_sample(4, 40, 0, 0, 0), raw_sample(5, 50, 0, 0, 0)},
                 5000000000);
    EXPECT_EQ(find(table, 1).cpu_percent, 0.0f);  // first sight: no CPU figure
    table.update({raw_sample(1, 10, 1500000000, 0, 0), raw_sample(2, 20, 0, 0, 0), raw_sample(4, 41, 7, 0, 0)},
                 6000000000);
    EXPECT_EQ(table.entries().size(), 3u);  // 5 ended
    // The process used 1.5 s - 1.0 s = 0.5 s of CPU while 6 s - 5 s = 1 s passed, which is 50 %.
    EXPECT_FLOAT_EQ(find(table, 1).cpu_percent, 50.0f);
    EXPECT_EQ(find(table, 2).cpu_percent, 0.0f);  // new
    // Its start key went from 40 to 41, so the earlier sample belongs to another process and must
    // not serve as the base, although the pid is the same.
    EXPECT_EQ(find(table, 4).cpu_percent, 0.0f);  // id reused by a new process
}

TEST(ProcessTableRule, DiskCounterGrowthBetweenTwoRefreshes) {
    using Counter = std::optional<std::uint64_t>;
    const Counter unreadable;
    // One process seen over two refreshes. The second refresh uses start key 10, so a first_key of
    // 10 means the same process and 9 an earlier holder of the pid.
    struct Case {
        const char* what;
        bool in_first;            // the process was in the first refresh ...
        std::uint64_t first_key;  // ... with this start
        Counter first;
        Counter second;
        std::uint64_t growth;
    };
    // The base of the difference decides each row. A known process grows from its earlier counter
    // (3048 - 1000 = 2048), and a counter that fell gives 0 instead of wrapping. A process that
    // started in between counts from 0, so 1536 is all growth. An unreadable first value is no
    // such start: counting from 0 there would report 1090143232 bytes of old traffic as new.
    const Case cases[] = {
        {"grew", true, 10, 1000, 3048, 2048},
        {"went down: nothing", true, 10, 500, 400, 0},
        {"unreadable in the first refresh: nothing, not its whole history", true, 10, unreadable, 1090143232, 0},
        {"unreadable in the second refresh: nothing", true, 10, 4096, unreadable, 0},
        {"unreadable in both", true, 10, unreadable, unreadable, 0},
        {"started between the refreshes: from 0", false, 0, unreadable, 1536, 1536},
        {"id reused by a new process: from 0", true, 9, 99999, 100, 100},
        {"new and unreadable", false, 0, unreadable, unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessTable table("/nonexistent");
        std::vector<ProcessSample> first;
        // The same value goes in as the read and the written counter, so one row checks both
        // directions. A process missing from the first refresh still needs that refresh to happen,
        // with an empty list, since only then is it known to have started since.
        if (c.in_first) first.push_back(raw_sample(7, c.first_key, 0, c.first, c.first));
        table.update(std::move(first), 1000);
        table.update({raw_sample(7, 10, 0, c.second, c.second)}, 2000);
        EXPECT_EQ(find(table, 7).read_bytes_delta, c.growth);
        EXPECT_EQ(find(table, 7).written_bytes_delta, c.growth);
        // The counter itself is passed on as read, including when it is unreadable; only the
        // growth is derived.
        EXPECT_EQ(find(table, 7).read_bytes, c.second);
    }
}

TEST(StatParser, NameWithSpacesParenthesesAndNewline) {
    auto fields = system_info_core::linux_source::parse_stat(
        "42 (a) (b\nc) S 1 42 42 0 -1 4194560 100 0 0 0 5 7 0 0 20 0 1 0 250 10000 300 1 1");
    ASSERT_TRUE(fields);
    // The name may contain spaces, newlines and parentheses, so it runs from the first opening to
    // the last closing parenthesis. Stopping at the first closing one would give "a" and shift the
    // fields behind it.
    EXPECT_EQ(fields->comm, "a) (b\nc");
    EXPECT_EQ(fields->ppid, 1u);
    EXPECT_EQ(fields->utime_ticks, 5u);
    EXPECT_EQ(fields->stime_ticks, 7u);
    EXPECT_EQ(fields->starttime_ticks, 250u);
    // Truncated before starttime, or no name at all: not a usable stat.
    EXPECT_FALSE(system_info_core::linux_source::parse_stat("42 (x) S 1 42 42 0 -1 4194560 100 0 0 0 5 7 0 0"));
    EXPECT_FALSE(system_info_core::linux_source::parse_stat("42 x S 1"));
}

TEST(StatmParser, ResidentPagesInBytes) {
    // Fixes the page size at 4096, so the expected byte counts do not depend on the machine
    // running the test.
    auto resident = [](std::string_view text) {
        return system_info_core::linux_source::parse_statm(text, 4096).resident_bytes;
    };
    EXPECT_EQ(resident("5461 1273 986 37 0 216 0\n"), 1273u * 4096);
    // A page count that overflows 64 bits in bytes is unreadable, not wrapped.
    EXPECT_EQ(resident("1 4503599627370496 0"), std::nullopt);
    // The resident pages are the second field; a text that ends before it gives no figure, which
    // is kept apart from a real 0.
    EXPECT_EQ(resident("5461\n"), std::nullopt);
    EXPECT_EQ(resident(""), std::nullopt);
    // The size of the same read tells a process without an address space.
    auto kernel_thread = system_info_core::linux_source::parse_statm("0 0 0 0 0 0 0\n", 4096);
    EXPECT_EQ(kernel_thread.size_pages, 0u);
    EXPECT_EQ(kernel_thread.resident_bytes, 0u);
    // The first field is not a number, so the size is absent. An absent size must not be taken for
    // 0, which marks a process without an address space.
    EXPECT_EQ(system_info_core::linux_source::parse_statm("x 5", 4096).size_pages, std::nullopt);
}

TEST(ProcessReader, FixtureTree) {
    ProcessTable table(FIXTURES_DIR "/proc_tree");
    system_info_core::ProcessReadOptions options;
    options.disk_counters = true;
    auto samples =
        system_info_core::linux_source::read_process_samples_at(FIXTURES_DIR "/proc_tree", options, 100, 4096);
    std::vector<std::uint32_t> pids;
    for (const auto& s : samples) pids.push_back(s.pid);
    // Directory entries come in no promised order, so the ids are sorted before they are compared.
    std::sort(pids.begin(), pids.end());
    // 77 vanished before it could be opened, 78 after; "self" is no process.
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 2, 42, 50, 60, 61}));

    // Returns a copy of the sample. The pid must be one from the list checked above, since the
    // search result is dereferenced without a check.
    auto by_pid = [&](std::uint32_t pid) {
        return *std::find_if(samples.begin(), samples.end(), [&](const ProcessSample& s) { return s.pid == pid; });
    };
    ProcessSample init = by_pid(1);
    EXPECT_EQ(init.name, "init");
    EXPECT_EQ(init.parent_pid, 0u);
    EXPECT_EQ(init.start_time_seconds, 1700000001u);  // btime + 100 ticks
    // 0.8 s of CPU time, which at the 100 ticks per second passed above is 80 ticks of 10 ms.
    EXPECT_EQ(init.cpu_time_ns, 800000000u);
    EXPECT_EQ(init.resident_bytes, 300u * 4096);
    EXPECT_EQ(init.read_bytes, 4096u);
    EXPECT_EQ(init.written_bytes, 8192u);
    // No exe link (kernel thread, or another user's process): comm, and kept.
    EXPECT_EQ(by_pid(2).name, "kthreadd");
    EXPECT_EQ(by_pid(2).resident_bytes, 0u);
    ProcessSample odd = by_pid(42);
    EXPECT_EQ(odd.name, "a) (b\nc");
    EXPECT_EQ(odd.parent_pid, 1u);
    EXPECT_EQ(odd.start_time_seconds, 1700000002u);
    EXPECT_FALSE(odd.read_bytes.has_value());  // no io file
    EXPECT_EQ(by_pid(50).name, "worker");      // basename of the exe link
    EXPECT_EQ(by_pid(61).name, "pong");        // a replaced binary keeps its name

    // From here on the table reads the fixture itself, so the whole path from files to tree is
    // covered. Pid 1 started at 1700000001, giving 99 seconds at 1700000100, and its 300 of 1000
    // pages give a share of exactly 30.
    table.refresh(options);
    ProcessInfo root = ProcessInfo::from_table(table.entries(), 1, 1000 * 4096, fixed_clock(1700000100));
    EXPECT_EQ(child_pids(root), (std::vector<std::uint32_t>{42}));
    EXPECT_EQ(child_pids((*root.sub_list)[0]), (std::vector<std::uint32_t>{50}));
    EXPECT_EQ(root.run_time, 99u);
    EXPECT_EQ(static_cast<double>(*root.memory_usage), static_cast<double>(30.0f));
    ProcessInfo ping = ProcessInfo::from_table(table.entries(), 60, 1000 * 4096, fixed_clock(1700000100));
    EXPECT_EQ(child_pids(ping), (std::vector<std::uint32_t>{61}));
    EXPECT_FALSE((*ping.sub_list)[0].sub_list.has_value());
}

// A one-process /proc under a scratch root, for changing one file at a time.
class ScratchProc {
public:
    // The process made here has 50 + 30 ticks of CPU, a start at tick 100 and 300 resident pages
    // in stat as in statm. Its comm is "comm-name" while its exe link ends in "init", so a test
    // can see from the name which source was used.
    ScratchProc() {
        // A writable array, because mkdtemp replaces the X characters in place; a string literal
        // must not be modified.
        char pattern[] = "/tmp/proc-faults-XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/proc/1");
        write("proc/stat", "btime 1700000000\n");
        write("proc/1/stat", "1 (comm-name) S 0 1 1 0 -1 0 0 0 0 0 50 30 0 0 20 0 1 0 100 1000 300\n");
        write("proc/1/statm", "1000 300 0 0 0 0 0\n");
        write("proc/1/io", "read_bytes: 4096\nwrite_bytes: 8192\n");
        std::filesystem::create_symlink("/sbin/init", root_ + "/proc/1/exe");
    }
    // Removes the whole scratch tree. The exe link is deleted as a link, so its target on the
    // machine is not touched.
    ~ScratchProc() { std::filesystem::remove_all(root_); }
    const std::string& root() const { return root_; }
    std::string path(const char* name) const { return root_ + "/" + name; }
    // Replaces the content of an existing file or creates a new one; the directory must already
    // exist. The directory keeps its inode, which the counter readings depend on when they look
    // for a reused pid.
    void write(const char* name, const char* text) const {
        FILE* file = std::fopen(path(name).c_str(), "w");
        std::fputs(text, file);
        std::fclose(file);
    }

private:
    std::string root_;
};

TEST(ProcessReader, FaultsThrowAbsencesDoNot) {
    namespace fs = std::filesystem;
    using Change = void (*)(const ScratchProc&);
    // A change to the scratch tree and its outcome. The changes capture nothing, so they convert
    // to plain function pointers. The expected messages name /proc paths without the scratch root,
    // which is why they can be constants although the directory name differs from run to run.
    struct Case {
        const char* what;
        Change change;
        const char* error;  // nullptr: read without a fault
    };
    // A directory where a file should be fails its read with EISDIR, which is
    // no absence; a loop of links fails its open with ELOOP.
    const Case cases[] = {
        {"no /proc", [](const ScratchProc& p) { fs::remove_all(p.path("proc")); },
         "Failed to read /proc: No such file or directory"},
        {"/proc not a directory",
         [](const ScratchProc& p) {
             // The directory has to go first, as a file cannot be written under its name while it
             // exists. Opening the file as a directory then fails with ENOTDIR.
             fs::remove_all(p.path("proc"));
             p.write("proc", "");
         },
         "Failed to read /proc: Not a directory"},
        // Start times then count from the clocks' boot time.
        {"no /proc/stat", [](const ScratchProc& p) { fs::remove(p.path("proc/stat")); }, nullptr},
        {"/proc/stat unreadable",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/stat"));
             fs::create_directory(p.path("proc/stat"));
         },
         "Failed to read /proc/stat: Is a directory"},
        {"stat unreadable",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/stat"));
             fs::create_directory(p.path("proc/1/stat"));
         },
         "Failed to read /proc/1/stat: Is a directory"},
        {"stat cannot be opened",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/stat"));
             // The link points to its own name in the same directory, so resolving it never ends
             // and the open fails with ELOOP.
             fs::create_symlink("stat", p.path("proc/1/stat"));
         },
         "Failed to read /proc/1/stat: Too many levels of symbolic links"},
        {"statm unreadable",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/statm"));
             fs::create_directory(p.path("proc/1/statm"));
         },
         "Failed to read /proc/1/statm: Is a directory"},
        {"io unreadable",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/io"));
             fs::create_directory(p.path("proc/1/io"));
         },
         "Failed to read /proc/1/io: Is a directory"},
        {"exe not a link",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/exe"));
             // An ordinary file in place of the link: readlink answers EINVAL, which is a fault,
             // whereas a missing link only means that the comm name is used.
             p.write("proc/1/exe", "");
         },
         "Failed to read /proc/1/exe: Invalid argument"},
        {"no exe link: the comm name", [](const ScratchProc& p) { fs::remove(p.path("proc/1/exe")); }, nullptr},
        {"no statm, no io: no figures",
         [](const ScratchProc& p) {
             fs::remove(p.path("proc/1/statm"));
             fs::remove(p.path("proc/1/io"));
         },
         nullptr},
        {"the process ended", [](const ScratchProc& p) { fs::remove(p.path("proc/1/stat")); }, nullptr},
    };
    system_info_core::ProcessReadOptions options;
    options.disk_counters = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so one change cannot carry over into the next.
        ScratchProc proc;
        c.change(proc);
        try {
            auto samples = system_info_core::linux_source::read_process_samples_at(proc.root(), options, 100, 4096);
            EXPECT_EQ(c.error, nullptr) << "read without an error";
            // This case is recognised by its label, so the text here and in the table must be
            // changed together. It leaves no sample at all, and the checks below need one.
            if (std::string(c.what) == "the process ended") {
                EXPECT_TRUE(samples.empty());
                continue;
            }
            ASSERT_EQ(samples.size(), 1u);
            // Asks about the link itself. A check that followed it would depend on whether the
            // machine running the test has the link's target.
            const bool has_exe = fs::is_symlink(proc.path("proc/1/exe"));
            EXPECT_EQ(samples[0].name, has_exe ? "init" : "comm-name");
            const bool has_statm = fs::exists(proc.path("proc/1/statm"));
            EXPECT_EQ(samples[0].resident_bytes, has_statm ? 300u * 4096 : 0u);
            EXPECT_EQ(samples[0].read_bytes.has_value(), fs::exists(proc.path("proc/1/io")));
        } catch (const system_info_core::CollectionError& e) {
            // A throw in a case that expects none stops here and prints the message, before the
            // null expectation is used as text.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(ProcessReader, CallingProcessAsTheMountedProcKnowsIt) {
    using system_info_core::platform::calling_process_id;
    EXPECT_EQ(calling_process_id(FIXTURES_DIR "/proc_tree"), 1u);  // proc/self -> 1
    EXPECT_EQ(calling_process_id(FIXTURES_DIR "/nonexistent"), std::nullopt);
    // An empty root means the machine's own /proc, where the answer must be the pid of this test
    // process.
    EXPECT_EQ(calling_process_id(""), static_cast<std::uint32_t>(::getpid()));
}

TEST(ProcessReader, DiskCountersOnly) {
    // What the disk traffic needs: the same processes with their start keys
    // and counters, and none of the reads for names and memory.
    system_info_core::ProcessReadOptions full;
    full.disk_counters = true;
    system_info_core::ProcessReadOptions counters = full;
    counters.names_and_memory = false;
    auto all = system_info_core::linux_source::read_process_samples_at(FIXTURES_DIR "/proc_tree", full, 100, 4096);
    auto lean = system_info_core::linux_source::read_process_samples_at(FIXTURES_DIR "/proc_tree", counters, 100, 4096);
    // The samples are compared index by index below, so both readings must list the same processes
    // in the same order; unequal lengths would also run past the end.
    ASSERT_EQ(lean.size(), all.size());
    for (std::size_t i = 0; i < lean.size(); ++i) {
        SCOPED_TRACE(all[i].pid);
        EXPECT_EQ(lean[i].pid, all[i].pid);
        EXPECT_EQ(lean[i].parent_pid, all[i].parent_pid);
        EXPECT_EQ(lean[i].start_key, all[i].start_key);
        EXPECT_EQ(lean[i].cpu_time_ns, all[i].cpu_time_ns);
        EXPECT_EQ(lean[i].read_bytes, all[i].read_bytes);
        EXPECT_EQ(lean[i].written_bytes, all[i].written_bytes);
        // These fields stay at their empty values, which shows that the names and memory were left
        // out and not merely ignored.
        EXPECT_EQ(lean[i].name, "");
        EXPECT_EQ(lean[i].resident_bytes, 0u);
    }
}

// The counters alone, read twice: the same counters as the scan reads, and a
// reused id told from the process seen before under it, by the directory's
// inode and, where that changed, by stat.
TEST(ProcessReader, DiskCounterReadings) {
    namespace fs = std::filesystem;
    namespace ls = system_info_core::linux_source;
    system_info_core::ProcessReadOptions counters;
    counters.disk_counters = true;
    counters.names_and_memory = false;
    auto scanned = ls::read_process_samples_at(FIXTURES_DIR "/proc_tree", counters, 100, 4096);
    // Without an earlier reading there is nothing to compare a pid with; this first pass only has
    // to find the same counters as the scan.
    auto read = ls::read_disk_counters_at(FIXTURES_DIR "/proc_tree", nullptr, 5000);
    // Reduces a reading to the processes that have at least one counter, sorted by pid. The two
    // readers may differ in order and in whether they list processes without counters, and neither
    // difference matters here.
    auto with_counters = [](const std::vector<ProcessSample>& samples) {
        std::vector<std::tuple<std::uint32_t, std::optional<std::uint64_t>, std::optional<std::uint64_t>>> out;
        for (const auto& s : samples) {
            if (s.read_bytes || s.written_bytes) out.emplace_back(s.pid, s.read_bytes, s.written_bytes);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(with_counters(read.samples), with_counters(scanned));
    // Two empty lists would also be equal; this makes sure that something was compared.
    EXPECT_FALSE(with_counters(read.samples).empty());

    // 1 read 4096 and wrote 8192 at the first reading (which began at tick
    // 5000), 12288 and 16384 at the second.
    using Change = void (*)(const ScratchProc&);
    // A new directory for 1, made before the old one goes so that its inode
    // differs, with its start in ticks.
    static auto remade = [](const ScratchProc& p, const char* start) {
        fs::create_directories(p.path("proc/1.new"));
        p.write("proc/1.new/stat",
                (std::string("1 (comm-name) S 0 1 1 0 -1 0 0 0 0 0 50 30 0 0 20 0 1 0 ") + start + " 1000 300\n").c_str());
        p.write("proc/1.new/io", "read_bytes: 12288\nwrite_bytes: 16384\n");
        // The old directory is moved aside first, since a rename cannot replace a directory that
        // still has files in it. It is deleted last, so both exist together and the new one cannot
        // be given the old inode number.
        fs::rename(p.path("proc/1"), p.path("proc/1.old"));
        fs::rename(p.path("proc/1.new"), p.path("proc/1"));
        fs::remove_all(p.path("proc/1.old"));
    };
    // Growth against the first reading is 12288 - 4096 = 8192 read and 16384 - 8192 = 8192
    // written. A changed inode alone does not make a new process: with a start at tick 100, before
    // the first reading began at 5000, it is the same one. A start at exactly 5000 already counts
    // as new, so its full counters are the growth.
    const struct {
        const char* what;
        Change change;
        std::optional<std::uint64_t> read_growth;  // nothing: 1 is not in the second reading
        std::uint64_t written_growth;
    } cases[] = {
        {"the same process", [](const ScratchProc& p) { p.write("proc/1/io", "read_bytes: 12288\nwrite_bytes: 16384\n"); },
         8192, 8192},
        {"its directory made anew, started before the first reading: the same process",
         [](const ScratchProc& p) { remade(p, "100"); }, 8192, 8192},
        {"a new process under the id, started since: counted from 0",
         [](const ScratchProc& p) { remade(p, "5000"); }, 12288, 16384},
        {"ended", [](const ScratchProc& p) { fs::remove_all(p.path("proc/1")); }, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchProc proc;
        ls::CounterReading first = ls::read_disk_counters_at(proc.root(), nullptr, 5000);
        ASSERT_EQ(first.samples.size(), 1u);
        c.change(proc);
        // The second reading looks into the first to recognise the process, so first.samples may
        // be moved into the table only afterwards.
        ls::CounterReading second = ls::read_disk_counters_at(proc.root(), &first, 6000);
        ProcessTable table(proc.root());
        table.update(std::move(first.samples), 1);
        table.update(std::move(second.samples), 1);
        if (!c.read_growth) {
            // A process that ended is missing from the second reading and so drops out of the
            // table instead of staying with a growth of 0.
            EXPECT_TRUE(table.entries().empty());
            continue;
        }
        ASSERT_EQ(table.entries().size(), 1u);
        EXPECT_EQ(table.entries()[0].read_bytes_delta, *c.read_growth);
        EXPECT_EQ(table.entries()[0].written_bytes_delta, c.written_growth);
    }

    // A process file that fails for another reason than absence is a fault.
    ScratchProc proc;
    fs::remove(proc.path("proc/1/io"));
    fs::create_directory(proc.path("proc/1/io"));
    try {
        ls::read_disk_counters_at(proc.root(), nullptr, 5000);
        ADD_FAILURE() << "no CollectionError";
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to read /proc/1/io: Is a directory");
    }
}

// The same records, field by field, down the whole tree.
void expect_same_tree(const ProcessInfo& walked, const ProcessInfo& scanned) {
    // The traces nest with the recursion, so a failure prints the pids from the root down to the
    // differing record.
    SCOPED_TRACE(scanned.pid);
    EXPECT_EQ(walked.pid, scanned.pid);
    EXPECT_EQ(walked.name, scanned.name);
    EXPECT_EQ(walked.start_time, scanned.start_time);
    EXPECT_EQ(walked.run_time, scanned.run_time);
    EXPECT_EQ(walked.used_memory, scanned.used_memory);
    EXPECT_EQ(walked.memory_usage, scanned.memory_usage);
    EXPECT_EQ(walked.cpu_usage, scanned.cpu_usage);
    // Stops this level if the children differ, because the loop below uses one index for both
    // lists. With no children the loop does not run, so an absent sub_list is not dereferenced.
    ASSERT_EQ(child_pids(walked), child_pids(scanned));
    for (std::size_t i = 0; i < child_pids(walked).size(); ++i) {
        expect_same_tree((*walked.sub_list)[i], (*scanned.sub_list)[i]);
    }
}

TEST(ProcessWalk, FixtureTreesAgainstTheScan) {
    namespace ls = system_info_core::linux_source;
    const std::string walk_root = FIXTURES_DIR "/proc_walk";
    // Enough for the fixture's trees. The two cases that run out change only its last two numbers.
    const ls::WalkBudget ample{100, 33, 1000000};
    struct Case {
        const char* what;
        std::string root;
        std::uint32_t pid;
        ls::WalkBudget budget;
        // Whether the walk answers by itself or returns nothing, which tells the caller to fall
        // back on the full scan. An empty result is no error.
        enum { same_as_scan, scan_needed } outcome;
        bool known_process = false;  // as for the caller's own id: no status check
    };
    // For a pid that does not exist the walk still has to answer: both sides then end in the same
    // placeholder record, so no scan is needed.
    const Case cases[] = {
        // 10 has two threads, each with a child; 11 lists one that is gone
        // and one whose id another process took; 13's file is longer than a
        // page, with its one live child last.
        {"children over two threads", walk_root, 10, ample, Case::same_as_scan},
        {"a subtree", walk_root, 11, ample, Case::same_as_scan},
        {"a leaf", walk_root, 14, ample, Case::same_as_scan},
        {"no such process", walk_root, 99, ample, Case::same_as_scan},
        {"more processes than the budget", walk_root, 10, {100, 33, 250}, Case::scan_needed},
        {"more threads than the budget", walk_root, 10, {100, 5000, 9000}, Case::scan_needed},
        {"a kernel without children files", FIXTURES_DIR "/proc_tree", 42, ample, Case::scan_needed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto walked = ls::read_process_subtree_at(c.root, c.pid, c.known_process, {}, 100, 4096, c.budget);
        if (c.outcome == Case::scan_needed) {
            EXPECT_FALSE(walked.has_value());
            continue;
        }
        ASSERT_TRUE(walked.has_value());
        // The scan reads all processes under the root while the walk holds only a subtree. The two
        // are therefore compared as trees built from the same pid, with the same total memory and
        // clock, and not as lists of samples.
        auto scanned = ls::read_process_samples_at(c.root, {}, 100, 4096);
        ProcessTable walk_table(c.root), scan_table(c.root);
        walk_table.update(std::move(*walked), 1);
        scan_table.update(std::move(scanned), 1);
        expect_same_tree(ProcessInfo::from_table(walk_table.entries(), c.pid, 1 << 30, fixed_clock(1700000100)),
                         ProcessInfo::from_table(scan_table.entries(), c.pid, 1 << 30, fixed_clock(1700000100)));
    }
    // What the walk of 10 found: only its subtree, in the scan's order.
    auto walked = ls::read_process_subtree_at(walk_root, 10, false, {}, 100, 4096, ample);
    std::vector<std::uint32_t> pids;
    for (const auto& sample : *walked) pids.push_back(sample.pid);
    // The child of 11 that is gone and the one whose id was taken by another process are both left
    // out, though the children file still lists them.
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{10, 11, 13, 14, 16}));
}

TEST(ChildrenParser, IdsOrNothing) {
    using system_info_core::linux_source::parse_children;
    // The parser appends, so the ids of the three calls add up in one vector: none, then three,
    // then one. An empty text is valid and means no children.
    std::vector<std::uint32_t> ids;
    EXPECT_TRUE(parse_children("", ids));
    EXPECT_TRUE(parse_children("12 345 4194304 ", ids));
    EXPECT_TRUE(parse_children("7\n", ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{12, 345, 4194304, 7}));
    // One bad entry makes the whole text unusable: a trailing letter, a sign, the id 0, 4294967296
    // (one more than 32 bits hold) and a comma as separator.
    for (const char* bad : {"12x ", "-1 ", "0 ", "4294967296 ", "1,2"}) {
        std::vector<std::uint32_t> none;
        EXPECT_FALSE(parse_children(bad, none)) << bad;
    }
}

// The figures as the files beside stat give them: the resident set and the
// size of statm, and start times counted from btime of /proc/stat. The
// reader takes them all from stat and the clocks; they must come out the same.
struct StatmFigures {
    std::optional<std::uint64_t> size_pages;
    std::optional<std::uint64_t> resident_bytes;
};
// Both figures stay empty if statm cannot be read, for instance because the process has ended. The
// default page size suits the fixtures; for the real /proc the machine's own must be passed.
StatmFigures statm_of(const std::string& root, std::uint32_t pid, std::uint64_t page_bytes = 4096) {
    std::string text;
    if (!system_info_core::detail::read_file(root + "/proc/" + std::to_string(pid) + "/statm", text)) return {};
    auto statm = system_info_core::linux_source::parse_statm(text, page_bytes);
    return {statm.size_pages, statm.resident_bytes};
}

TEST(ProcessReader, FixtureFiguresAsStatmAndBtimeGiveThem) {
    namespace ls = system_info_core::linux_source;
    for (const std::string root : {FIXTURES_DIR "/proc_tree", FIXTURES_DIR "/proc_walk", FIXTURES_DIR "/container"}) {
        SCOPED_TRACE(root);
        const std::uint64_t btime = static_cast<std::uint64_t>(ls::read_boot_time_at(root));
        auto samples = ls::read_process_samples_at(root, {}, 100, 4096);
        ASSERT_FALSE(samples.empty());
        for (const ProcessSample& sample : samples) {
            SCOPED_TRACE(sample.pid);
            StatmFigures statm = statm_of(root, sample.pid);
            ASSERT_TRUE(statm.resident_bytes.has_value());
            EXPECT_EQ(sample.resident_bytes, *statm.resident_bytes);
            // The start key is in ticks and the division drops the fraction: at 100 ticks per
            // second a key of 250 is 2 whole seconds after boot.
            EXPECT_EQ(sample.start_time_seconds, btime + sample.start_key / 100);
        }
    }
}

TEST(ProcessReader, ThisMachineFiguresAsStatmAndBtimeGiveThem) {
    namespace ls = system_info_core::linux_source;
    // Stopped children, whose resident set stays put between the reads.
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        children.push_back(child);
        int status = 0;
        // WUNTRACED lets waitpid return when the child stops, not only when it ends. Each child is
        // therefore known to be stopped before its memory is read for the first time.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    }
    std::string stat_text;
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/stat", stat_text));
    const std::optional<std::int64_t> btime = ls::boot_time_seconds(ls::parse_proc_stat(stat_text));
    ASSERT_TRUE(btime.has_value());
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<StatmFigures> before;
    // Taken before the reader runs and again after it, so that a difference can be put down to the
    // kernel and not to the reader.
    for (pid_t child : children) before.push_back(statm_of("", static_cast<std::uint32_t>(child), page));
    // Processes without an address space before the read (kernel threads;
    // one that ends later has none afterwards either, but had one when read).
    std::vector<std::uint32_t> no_address_space;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename();
        // /proc also holds entries that are not processes; only names made of digits alone are
        // pids, and stoul would throw on a name without a number.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto pid = static_cast<std::uint32_t>(std::stoul(name));
        // Compared with an optional that holds 0, so a process that ended and has no figures is
        // not mistaken for a kernel thread.
        if (statm_of("", pid, page).size_pages == std::optional<std::uint64_t>(0)) no_address_space.push_back(pid);
    }
    auto samples = system_info_core::platform::read_process_samples("", {});
    std::size_t found = 0;
    for (const ProcessSample& sample : samples) {
        SCOPED_TRACE(sample.pid);
        // The start time cannot change, and neither can the boot time.
        EXPECT_EQ(sample.start_time_seconds, static_cast<std::uint64_t>(*btime) + sample.start_key / ticks);
        StatmFigures statm = statm_of("", sample.pid, page);
        // A kernel thread, before and after: nothing resident.
        if (statm.size_pages == std::optional<std::uint64_t>(0) &&
            std::count(no_address_space.begin(), no_address_space.end(), sample.pid) != 0) {
            EXPECT_EQ(sample.resident_bytes, 0u);
        }
        auto child = std::find(children.begin(), children.end(), static_cast<pid_t>(sample.pid));
        // Other processes keep running and their resident set may change between two reads, so
        // only the stopped children are held to an exact figure.
        if (child == children.end()) continue;
        ++found;
        const StatmFigures& earlier = before[static_cast<std::size_t>(child - children.begin())];
        // Unless reclaim took pages of it meanwhile.
        if (earlier.resident_bytes == statm.resident_bytes) {
            EXPECT_EQ(sample.resident_bytes, statm.resident_bytes);
        }
        EXPECT_GT(sample.resident_bytes, 0u);
    }
    // Without this count the checks in the loop would pass unnoticed if the reader left out the
    // children.
    EXPECT_EQ(found, children.size());
    // SIGKILL ends a stopped process as well, without a SIGCONT first, and the wait reaps it so
    // that no zombie is left for the later tests.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

TEST(ProcessReader, ThisMachine) {
    system_info_core::ProcessTable table;
    table.refresh({});
    const ProcessEntry& self = find(table, static_cast<std::uint32_t>(::getpid()));
    // getppid gives 0 when the parent lies outside the PID namespace, and the entry then has no
    // parent; value_or(0) makes the two agree.
    EXPECT_EQ(self.parent.value_or(0), static_cast<std::uint32_t>(::getppid()));
    // Through a directory handle, as the kernel answers: valgrind rewrites a
    // plain readlink of /proc/self/exe to the program it runs, while the
    // process's executable is valgrind's own tool.
    system_info_core::detail::UniqueFd proc_self(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(proc_self.valid());
    auto exe = system_info_core::detail::read_link_at(proc_self.get(), "exe");
    ASSERT_TRUE(exe);
    // The part after the last slash. Without any slash, rfind gives npos, and npos + 1 wraps to 0,
    // which takes the whole string.
    EXPECT_EQ(self.name, exe->substr(exe->rfind('/') + 1));
    EXPECT_GT(self.resident_bytes, 0u);
    EXPECT_GT(self.start_time_seconds, 0u);

    ProcessInfo info = ProcessInfo::collect(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(info.name, self.name);
    EXPECT_EQ(ProcessInfo::collect_current().pid, static_cast<std::uint32_t>(::getpid()));
    // A CPU figure needs two samples of the same process, and collect has taken only one.
    EXPECT_FALSE(info.cpu_usage.has_value());
    EXPECT_TRUE(info.memory_usage.has_value());
}

}  // namespace
