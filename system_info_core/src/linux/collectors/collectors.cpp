#include "linux/collectors/collectors.hpp"

#include "common/text.hpp"
#include "posix/file.hpp"

#include <time.h>

#include <exception>
#include <new>

namespace system_info_core::linux_source {

namespace {

double monotonic_seconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::string CollectorContext::join(const std::string& base, std::string_view path) {
    std::string out = base;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return out;
    if (out != "/") out += '/';
    out += path;
    return out;
}

int read_sysfs_text(const std::string& path, std::string& out) {
    out.clear();
    std::string text;
    int status = detail::read_file_status(path, text, detail::kMaxAttributeBytes);
    if (status != 0) return status;
    if (text.size() > 128) text.resize(128);
    out = std::string(detail::trim(text));
    return 0;
}

const std::vector<CollectorEntry>& collector_table() {
    // Never destroyed: a reader thread of a scrape may still use it at exit.
    static const auto* table = new std::vector<CollectorEntry>{
        {"filesystem", collect_filesystem},
        {"mdadm", collect_mdadm},
        {"nvme", collect_nvme},
        {"tapestats", collect_tapestats},
        {"textfile", collect_textfile},
    };
    return *table;
}

void run_collectors(const MetricsOptions& options, MetricsSnapshot& snapshot) {
    CollectorContext context{options};
    const auto& table = collector_table();
    for (const std::string& name : options.collectors) {
        CollectorOutcome outcome;
        outcome.name = name;
        double start = monotonic_seconds();
        const CollectorEntry* entry = nullptr;
        for (const auto& e : table) {
            if (name == e.name) entry = &e;
        }
        if (entry == nullptr) {
            outcome.success = false;
            outcome.error = "unknown collector";
        } else {
            try {
                entry->read(context, snapshot, outcome);
            } catch (const std::bad_alloc&) {
                outcome.success = false;
                outcome.error = "out of memory";
            } catch (const std::exception& error) {
                outcome.success = false;
                outcome.error = error.what();
            }
        }
        if (!outcome.success) outcome.figures.clear();
        outcome.duration_seconds = monotonic_seconds() - start;
        snapshot.collectors.push_back(std::move(outcome));
    }
}

}  // namespace system_info_core::linux_source
