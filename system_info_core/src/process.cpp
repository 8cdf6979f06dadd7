#include "system_info_core/process.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "common/rounding.hpp"
#include "common/text.hpp"
#include "memory_platform.hpp"
#include "process_platform.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/memory.hpp"

namespace system_info_core {

// ---- the process table -----------------------------------------------------

struct ProcessTable::State {
    struct Previous {
        std::uint64_t start_key;
        std::uint64_t cpu_time_ns;
        std::optional<std::uint64_t> read_bytes;  // as that refresh read them
        std::optional<std::uint64_t> written_bytes;
    };
    bool sampled = false;
    std::uint64_t monotonic_ns = 0;
    // Sorted by id (stable, so the last of a repeated id is found last).
    // /proc lists ids in ascending order, so the sort has nothing to move.
    std::vector<std::pair<std::uint32_t, Previous>> previous;

    const Previous* find(std::uint32_t pid) const {
        auto after = std::upper_bound(previous.begin(), previous.end(), pid,
                                      [](std::uint32_t id, const auto& item) { return id < item.first; });
        if (after == previous.begin() || std::prev(after)->first != pid) return nullptr;
        return &std::prev(after)->second;
    }
};

ProcessTable::ProcessTable(std::string root) : root_(std::move(root)), state_(std::make_unique<State>()) {}
ProcessTable::~ProcessTable() = default;
ProcessTable::ProcessTable(ProcessTable&&) noexcept = default;
ProcessTable& ProcessTable::operator=(ProcessTable&&) noexcept = default;

namespace {

std::uint64_t monotonic_now_ns() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::uint64_t grown_by(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

// What a disk counter grew by. A process not seen before counts from 0; one
// seen before whose counter either refresh could not read adds nothing, so a
// single failed read cannot pass off the process's whole history as traffic.
std::uint64_t counter_growth(const std::optional<std::uint64_t>& now, bool seen_before,
                             const std::optional<std::uint64_t>& before) {
    if (!now) return 0;
    if (!seen_before) return *now;
    return before ? grown_by(*now, *before) : 0;
}

}  // namespace

void ProcessTable::refresh(const ProcessReadOptions& options) {
    std::vector<ProcessSample> samples = platform::read_process_samples(root_, options);
    update(std::move(samples), monotonic_now_ns());
}

bool ProcessTable::refresh_subtree(std::uint32_t pid, bool known_process, const ProcessReadOptions& options) {
    std::optional<std::vector<ProcessSample>> samples =
        platform::read_process_subtree(root_, pid, known_process, options);
    if (!samples) return false;
    update(std::move(*samples), monotonic_now_ns());
    return true;
}

void ProcessTable::refresh_disk_counters_twice() {
    auto readings = platform::read_disk_counter_pair(root_);
    // One instant for both: no interval to give a CPU share.
    const std::uint64_t now = monotonic_now_ns();
    update(std::move(readings.first), now);
    update(std::move(readings.second), now);
}

void ProcessTable::update(std::vector<ProcessSample>&& samples, std::uint64_t monotonic_ns) {
    State& state = *state_;
    const std::uint64_t elapsed_ns = state.sampled ? grown_by(monotonic_ns, state.monotonic_ns) : 0;
    std::vector<std::pair<std::uint32_t, State::Previous>> current;
    current.reserve(samples.size());
    std::vector<ProcessEntry> entries;
    entries.reserve(samples.size());

    for (ProcessSample& sample : samples) {
        const State::Previous* before = state.find(sample.pid);
        // The same id with another start is a new process that reused it.
        if (before != nullptr && before->start_key != sample.start_key) before = nullptr;

        ProcessEntry entry;
        entry.pid = sample.pid;
        if (sample.parent_pid != 0) entry.parent = sample.parent_pid;
        entry.name = std::move(sample.name);
        entry.start_time_seconds = sample.start_time_seconds;
        entry.resident_bytes = sample.resident_bytes;
        if (before != nullptr && elapsed_ns > 0) {
            double busy_ns = static_cast<double>(grown_by(sample.cpu_time_ns, before->cpu_time_ns));
            entry.cpu_percent = static_cast<float>(busy_ns / static_cast<double>(elapsed_ns) * 100.0);
        }
        const bool seen = before != nullptr;
        entry.read_bytes = sample.read_bytes;
        entry.written_bytes = sample.written_bytes;
        entry.read_bytes_delta = counter_growth(entry.read_bytes, seen, seen ? before->read_bytes : std::nullopt);
        entry.written_bytes_delta =
            counter_growth(entry.written_bytes, seen, seen ? before->written_bytes : std::nullopt);

        current.push_back({entry.pid, {sample.start_key, sample.cpu_time_ns, entry.read_bytes, entry.written_bytes}});
        entries.push_back(std::move(entry));
    }
    auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(current.begin(), current.end(), by_id)) {
        std::stable_sort(current.begin(), current.end(), by_id);
    }
    state.previous = std::move(current);
    state.monotonic_ns = monotonic_ns;
    state.sampled = true;
    entries_ = std::move(entries);
}

// ---- the process record -----------------------------------------------------

std::optional<std::uint64_t> realtime_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

namespace {

// The table indexed by parent: children of entry i, in table order, are
// child_index[first_child[i] .. first_child[i + 1]).
class ProcessTree {
public:
    ProcessTree(const std::vector<ProcessEntry>& table, std::uint64_t total_memory_bytes, const WallClock& now)
        : table_(table), total_(total_memory_bytes), now_(now), on_path_(table.size(), false) {
        // Sorted by id, first of a repeated id first; /proc lists ids in
        // ascending order, so this is usually sorted already.
        index_of_.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) index_of_.push_back({table[i].pid, i});
        auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(index_of_.begin(), index_of_.end(), by_id)) {
            std::stable_sort(index_of_.begin(), index_of_.end(), by_id);
        }

        std::vector<std::size_t> parent_index(table.size(), kNone);
        first_child_.assign(table.size() + 1, 0);
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!table[i].parent) continue;
            std::optional<std::size_t> parent = find(*table[i].parent);
            if (!parent) continue;
            parent_index[i] = *parent;
            ++first_child_[*parent + 1];
        }
        for (std::size_t i = 0; i < table.size(); ++i) first_child_[i + 1] += first_child_[i];
        child_index_.resize(first_child_[table.size()]);
        std::vector<std::size_t> next(first_child_.begin(), first_child_.end() - 1);
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (parent_index[i] != kNone) child_index_[next[parent_index[i]]++] = i;
        }
    }

    std::optional<std::size_t> find(std::uint32_t pid) const {
        auto found = std::lower_bound(index_of_.begin(), index_of_.end(), pid,
                                      [](const auto& item, std::uint32_t id) { return item.first < id; });
        if (found == index_of_.end() || found->first != pid) return std::nullopt;
        return found->second;
    }

    // Builds entry `root` with its descendants, depth first on a stack of its
    // own, so that a fork chain of any depth costs heap, not native stack.
    ProcessInfo build(std::size_t root) {
        std::vector<Level> path;
        path.push_back(enter(root));
        for (;;) {
            Level& level = path.back();
            const std::size_t end = first_child_[level.entry + 1];
            // A parent link cycle would otherwise nest the same processes forever.
            while (level.next_child < end && on_path_[child_index_[level.next_child]]) ++level.next_child;
            if (level.next_child < end) {
                std::size_t child = child_index_[level.next_child++];
                path.push_back(enter(child));
                continue;
            }
            ProcessInfo done = leave(level);
            path.pop_back();
            if (path.empty()) return done;
            path.back().children.push_back(std::move(done));
        }
    }

private:
    // A record being built: its children so far and the next one to visit.
    struct Level {
        std::size_t entry;
        std::size_t next_child;  // position in child_index_
        std::uint64_t now;       // seconds since the epoch when the record was begun
        ProcessInfo info;
        std::vector<ProcessInfo> children;
    };

    // Each record reads the clock once, before its children are built.
    Level enter(std::size_t i) {
        const ProcessEntry& entry = table_[i];
        std::optional<std::uint64_t> now = now_();
        if (!now) throw CollectionError("The system clock reads earlier than the Unix epoch");
        Level level{i, first_child_[i], *now, ProcessInfo{}, {}};
        level.info.pid = entry.pid;
        level.info.name = detail::utf8_lossy(entry.name);
        level.children.reserve(first_child_[i + 1] - first_child_[i]);
        on_path_[i] = true;
        return level;
    }

    ProcessInfo leave(Level& level) {
        const ProcessEntry& entry = table_[level.entry];
        on_path_[level.entry] = false;
        ProcessInfo info = std::move(level.info);
        if (!level.children.empty()) info.sub_list = std::move(level.children);
        const std::uint64_t now = level.now;
        info.start_time = entry.start_time_seconds;
        if (entry.cpu_percent > 0.0f) {
            info.cpu_usage = static_cast<float>(detail::round2(static_cast<double>(entry.cpu_percent)));
        }
        if (total_ != 0) {
            double percent = static_cast<double>(entry.resident_bytes) / static_cast<double>(total_) * 100.0;
            info.memory_usage = static_cast<float>(detail::round2(percent));
        }
        info.run_time = now >= info.start_time ? now - info.start_time : 0;
        info.used_memory = static_cast<double>(entry.resident_bytes) * (1.0 / 1024) * (1.0 / 1024);
        return info;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::vector<ProcessEntry>& table_;
    std::uint64_t total_;
    const WallClock& now_;
    std::vector<std::pair<std::uint32_t, std::size_t>> index_of_;
    std::vector<std::size_t> first_child_;
    std::vector<std::size_t> child_index_;
    std::vector<bool> on_path_;
};

}  // namespace

ProcessInfo ProcessInfo::placeholder(std::uint32_t pid) {
    ProcessInfo info;
    info.pid = pid;
    info.name = "Unknown";
    return info;
}

ProcessInfo ProcessInfo::from_table(const std::vector<ProcessEntry>& table, std::uint32_t pid,
                                    std::uint64_t total_memory_bytes, const WallClock& now) {
    ProcessTree tree(table, total_memory_bytes, now);
    std::optional<std::size_t> found = tree.find(pid);
    if (!found) return placeholder(pid);
    return tree.build(*found);
}

namespace {

ProcessInfo collect_tree(std::uint32_t pid, bool known_process) {
    ProcessTable table;
    // Process 1's subtree is the whole table: walking it costs more than the scan.
    if (pid == 1 || !table.refresh_subtree(pid, known_process, {})) table.refresh({});
    std::uint64_t total_memory_bytes = platform::read_total_memory_bytes();
    return ProcessInfo::from_table(table.entries(), pid, total_memory_bytes, WallClock(realtime_seconds));
}

}  // namespace

ProcessInfo ProcessInfo::collect(std::uint32_t pid) { return collect_tree(pid, false); }

ProcessInfo ProcessInfo::collect_current() {
    // Without /proc/self the process's own id is the best left: right when
    // /proc is of the caller's PID namespace, and when there is no /proc at
    // all the table read reports that.
    std::optional<std::uint32_t> pid = platform::calling_process_id("");
    return collect_tree(pid ? *pid : platform::own_process_id(), pid.has_value());
}

}  // namespace system_info_core
