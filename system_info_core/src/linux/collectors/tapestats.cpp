// tapestats: the counters of each SCSI tape drive, <sysfs>/class/scsi_tape/
// st<N>/stats (Documentation/scsi/st.rst), as the node exporter reads them:
// the nst and mode variants of a drive are the same drive and left out.
#include <cerrno>
#include <string>
#include <vector>

#include "common/sysfs_number.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

bool is_tape_drive(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "st") != 0) return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace

void collect_tapestats(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/scsi_tape");
    int error = 0;
    std::vector<std::string> names = detail::sorted_entry_names(base, error);
    if (error == ENOENT) {
        outcome.no_data = true;
        return;
    }
    if (error != 0) detail::throw_read_failure(base, error);
    // The counters in the order of the figures' keys; nanoseconds become
    // seconds.
    struct Counter {
        const char* file;
        const char* key;
        double scale;
    };
    static const Counter kCounters[] = {
        {"in_flight", "io_now", 1},           {"io_ns", "io_time", 1e-9},
        {"other_cnt", "io_others", 1},        {"read_byte_cnt", "read_bytes", 1},
        {"read_cnt", "reads_completed", 1},   {"read_ns", "read_time", 1e-9},
        {"resid_cnt", "residual", 1},         {"write_byte_cnt", "written_bytes", 1},
        {"write_cnt", "writes_completed", 1}, {"write_ns", "write_time", 1e-9},
    };
    std::vector<LabelledFigure> figures;
    for (const std::string& name : names) {
        if (!is_tape_drive(name)) continue;
        const std::string stats = base + "/" + name + "/stats";
        std::vector<std::string> files = detail::sorted_entry_names(stats, error);
        if (error == ENOENT) {
            outcome.no_data = true;
            return;
        }
        if (error != 0) detail::throw_read_failure(stats, error);
        // A counter the driver does not have reads 0, as the exporter has it;
        // every file of the folder must read.
        double values[std::size(kCounters)] = {};
        for (const std::string& file : files) {
            std::string path = stats + "/" + file;
            std::string text;
            int status = read_sysfs_text(path, text);
            if (status != 0) detail::throw_read_failure(path, status);
            for (std::size_t c = 0; c < std::size(kCounters); ++c) {
                if (file != kCounters[c].file) continue;
                auto value = detail::parse_counter_u64(text);
                if (!value)
                    throw CollectionError("Failed to read " + path + ": not a count: '" + label_text(text) + "'");
                values[c] = static_cast<double>(*value) * kCounters[c].scale;
            }
        }
        for (std::size_t c = 0; c < std::size(kCounters); ++c) {
            figures.push_back({kCounters[c].key, {{"device", label_text(name)}}, values[c]});
        }
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
