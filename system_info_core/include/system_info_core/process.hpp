// One process with its descendants, and the process table both the process
// and the disk records are built from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace system_info_core {

// One process of a refreshed ProcessTable: the reader's ProcessSample with
// what the table derives from its previous refresh (the CPU share, the
// disk-counter growth).
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;   // absent when the system reports 0
    std::string name;                      // bytes as the system gives them
    std::uint64_t start_time_seconds = 0;  // since the Unix epoch; 0 when unreadable
    // Of one core since this process's previous sample; 0 on the first. Every
    // shipped collection (ProcessInfo::collect, collect_current) reads a new
    // table once, so there it is always 0 and cpuUsage absent; it takes a
    // table refreshed twice, as the tests do.
    float cpu_percent = 0.0f;
    std::uint64_t resident_bytes = 0;  // 0 when unreadable
    // Cumulative disk counters (absent when unreadable) and what they grew
    // by since the previous refresh. A process not seen before counts from 0;
    // a counter missing from either refresh adds nothing.
    std::optional<std::uint64_t> read_bytes;
    std::optional<std::uint64_t> written_bytes;
    std::uint64_t read_bytes_delta = 0;
    std::uint64_t written_bytes_delta = 0;
};

// One process as the platform reader returns it: raw figures only.
struct ProcessSample {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;  // 0 = none
    std::string name;
    std::uint64_t start_time_seconds = 0;  // 0 when unreadable
    // Tells a reused id from the process seen before under it.
    std::uint64_t start_key = 0;
    std::uint64_t cpu_time_ns = 0;  // user + system time so far
    std::uint64_t resident_bytes = 0;
    std::optional<std::uint64_t> read_bytes;     // absent when unreadable or not asked for
    std::optional<std::uint64_t> written_bytes;  // likewise
};

// What a refresh reads besides the id, the parent and the CPU time.
struct ProcessReadOptions {
    bool disk_counters = false;
    // The name, start time and resident memory. A caller that needs only the
    // disk counters turns this off and saves two reads per process.
    bool names_and_memory = true;
};

// The process table of one collector: each refresh replaces the entries
// (ended processes dropped) and derives the CPU figure and the disk-counter
// differences from the previous refresh of the same collector.
class ProcessTable {
public:
    // `root` prefixes /proc ("" = this machine); tests point it at fixtures.
    explicit ProcessTable(std::string root = "");
    ~ProcessTable();
    ProcessTable(ProcessTable&&) noexcept;
    ProcessTable& operator=(ProcessTable&&) noexcept;

    // Reads the platform's table now.
    void refresh(const ProcessReadOptions& options);
    // Reads only `pid` and its descendants, where the platform can do that
    // for less than a whole refresh; false (and nothing read) otherwise.
    // `known_process`: `pid` is known to be a process, not another thread.
    bool refresh_subtree(std::uint32_t pid, bool known_process, const ProcessReadOptions& options);
    // Two refreshes of the disk counters alone, one right after the other:
    // the entries' counter growth is between the two; no CPU figure.
    void refresh_disk_counters_twice();
    // The refresh rule on samples read `monotonic_ns` after an arbitrary origin.
    void update(std::vector<ProcessSample>&& samples, std::uint64_t monotonic_ns);
    const std::vector<ProcessEntry>& entries() const { return entries_; }

private:
    struct State;
    std::string root_;
    std::vector<ProcessEntry> entries_;
    std::unique_ptr<State> state_;
};

// Whole seconds since the Unix epoch; nothing when the clock reads earlier.
using WallClock = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> realtime_seconds();

namespace detail {

// Releases a record's subtree without native recursion, so that a tree as deep
// as a fork chain can make cannot exhaust the stack. Every node is detached
// from its parent before it is destroyed, so each destructor it sets off has
// no children left. `Node` is a record with an optional vector of `Node`,
// `sub_list`. Never throws: when the work list cannot grow, the rest is pruned
// leaf by leaf without allocating.
template <class Node>
void release_subtree(Node& node) noexcept {
    using List = std::remove_reference_t<decltype(*node.sub_list)>;
    if (!node.sub_list || node.sub_list->empty()) return;
    List pending = std::move(*node.sub_list);
    node.sub_list->clear();
    try {
        while (!pending.empty()) {
            Node& last = pending.back();
            if (!last.sub_list || last.sub_list->empty()) {
                pending.pop_back();
                continue;
            }
            std::size_t needed = pending.size() - 1 + last.sub_list->size();
            // Doubling keeps the growth linear; reserve() alone grows by what is asked.
            if (needed > pending.capacity()) pending.reserve(std::max(needed, 2 * pending.capacity()));
            List children = std::move(*pending.back().sub_list);
            pending.pop_back();
            for (Node& child : children) pending.push_back(std::move(child));
        }
    } catch (...) {
        while (!pending.empty()) {
            Node& top = pending.back();
            while (top.sub_list && !top.sub_list->empty()) {
                Node* parent = &top;
                while (parent->sub_list->back().sub_list && !parent->sub_list->back().sub_list->empty()) {
                    parent = &parent->sub_list->back();
                }
                parent->sub_list->pop_back();
            }
            pending.pop_back();
        }
    }
}

}  // namespace detail

struct ProcessInfo {
    ProcessInfo() = default;
    ProcessInfo(ProcessInfo&&) noexcept = default;
    ProcessInfo& operator=(ProcessInfo&&) noexcept = default;
    // A copy of a tree would recurse as deep as the tree; records are moved.
    ProcessInfo(const ProcessInfo&) = delete;
    ProcessInfo& operator=(const ProcessInfo&) = delete;
    ~ProcessInfo() { detail::release_subtree(*this); }

    std::uint32_t pid = 0;
    std::string name;  // UTF-8
    // Percent of one core, two decimals; absent unless above 0, which needs a
    // table refreshed twice (see ProcessEntry::cpu_percent).
    std::optional<float> cpu_usage;
    std::optional<float> memory_usage;  // percent of physical memory, two decimals; absent without a total
    double used_memory = 0;             // resident memory, MiB, unrounded
    std::uint64_t start_time = 0;       // seconds since the Unix epoch
    std::uint64_t run_time = 0;         // seconds from start to when the record was built
    std::optional<std::vector<ProcessInfo>> sub_list;  // direct children; never an empty list

    // Samples this machine once and builds `pid` with its descendants, or the
    // placeholder when no such process is in the table. Throws
    // CollectionError when the wall clock reads earlier than the epoch.
    static ProcessInfo collect(std::uint32_t pid);

    // The same for the calling process, found as the mounted /proc knows it
    // (its /proc/self), which differs from getpid() inside a PID namespace
    // whose /proc is not its own.
    static ProcessInfo collect_current();

    // The record rule: `pid`'s record from one refreshed table. Each record
    // reads `now` once, before its children are built.
    static ProcessInfo from_table(const std::vector<ProcessEntry>& table, std::uint32_t pid,
                                  std::uint64_t total_memory_bytes, const WallClock& now);

    // The record of an id that is not in the table.
    static ProcessInfo placeholder(std::uint32_t pid);
};

}  // namespace system_info_core
