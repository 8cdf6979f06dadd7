// processes: the process table of <procfs> as the node exporter's processes
// collector counts it (off by default there too: it reads the stat of every
// process and every thread): processes and threads by state, threads
// allocated, and the kernel's limits on both.
#include <cerrno>
#include <map>
#include <string>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/process_linux.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// A process or thread that ended between the listing and the read.
bool ended(int error) { return error == ESRCH || detail::is_absence(error); }

std::uint64_t required_number(const std::string& path) {
    std::string text = detail::read_required_file("", path.c_str());
    auto value = detail::parse_u64_exact(detail::trim(text));
    if (!value) throw_malformed(path, "not an unsigned number");
    return *value;
}

}  // namespace

void collect_processes(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    const std::string base = context.proc("") + "/";
    std::map<std::string, std::uint64_t> states, thread_states;
    std::uint64_t pids = 0, threads = 0;
    std::string text;
    for (const auto& entry : detail::numbered_entries_or_absent(base, base, "")) {
        const std::string stat_path = base + entry.name + "/stat";
        int error = detail::read_file_status(stat_path, text);
        if (ended(error)) continue;
        if (error != 0) detail::throw_read_failure(stat_path, error);
        auto stat = parse_stat(text);
        if (!stat) throw_malformed(stat_path, "not a process's stat");
        ++pids;
        ++states[std::string(1, stat->state)];
        threads += stat->num_threads;
        // Each thread's own state; the main thread's is the process's.
        const std::string tasks = base + entry.name + "/task/";
        for (const auto& task : detail::numbered_entries_or_absent(tasks, tasks, "")) {
            if (task.number == entry.number) {
                ++thread_states[std::string(1, stat->state)];
                continue;
            }
            const std::string task_stat = tasks + task.name + "/stat";
            error = detail::read_file_status(task_stat, text);
            if (ended(error)) continue;
            if (error != 0) detail::throw_read_failure(task_stat, error);
            auto thread = parse_stat(text);
            if (!thread) throw_malformed(task_stat, "not a thread's stat");
            ++thread_states[std::string(1, thread->state)];
        }
    }
    std::uint64_t max_threads = required_number(context.proc("sys/kernel/threads-max"));
    std::uint64_t max_pids = required_number(context.proc("sys/kernel/pid_max"));
    outcome.figures.push_back({"threads", {}, static_cast<double>(threads)});
    outcome.figures.push_back({"max_threads", {}, static_cast<double>(max_threads)});
    outcome.figures.push_back({"pids", {}, static_cast<double>(pids)});
    outcome.figures.push_back({"max_processes", {}, static_cast<double>(max_pids)});
    for (const auto& [state, count] : states) {
        outcome.figures.push_back({"state", {{"state", state}}, static_cast<double>(count)});
        snapshot.process_states.push_back({state, static_cast<double>(count)});
    }
    for (const auto& [state, count] : thread_states) {
        outcome.figures.push_back({"thread_state", {{"thread_state", state}}, static_cast<double>(count)});
    }
}

}  // namespace system_info_core::linux_source
