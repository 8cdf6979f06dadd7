// zfs: the OpenZFS kstats of <procfs>/spl/kstat/zfs as the node exporter
// reads them: the module-wide tables (arcstats, abdstats, dmu_tx, ...), each
// 64-bit unsigned row of them a figure; each pool's io table, its datasets'
// objset tables and its state. Figures are handed over by their kstat name
// (arcstats.hits, io.nread, objset.writes, state), which the families are
// named after. No ZFS module is no data.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// The module-wide tables the exporter reads.
const char* const kTables[] = {"abdstats",         "arcstats",          "dbufstats",  "dmu_tx",      "dnodestats", "fm",
                               "vdev_cache_stats", "vdev_mirror_stats", "xuio_stats", "zfetchstats", "zil"};

// The states a pool's state file may name, as the exporter lists them.
const char* const kPoolStates[] = {"online", "degraded", "faulted", "offline", "removed", "unavail"};

bool is_header(const std::vector<std::string_view>& fields) {
    return fields.size() == 3 && fields[0] == "name" && fields[1] == "type" && fields[2] == "data";
}

double count_of(std::string_view text, const std::string& what) {
    auto value = detail::parse_u64_exact(text);
    if (!value) throw CollectionError("could not parse expected integer value for \"kstat.zfs.misc." + what + "\"");
    return static_cast<double>(*value);
}

// A table that may be absent (the module's version lacks it, a pool being
// exported): false then; any other failure throws.
bool read_table(const std::string& path, std::string& text) {
    int status = detail::read_file_status(path, text);
    if (status == 0) return true;
    if (status == ENOENT || status == ENOTDIR) return false;
    detail::throw_read_failure(path, status);
}

// The rows of a named-kstat table after its "name type data" header whose
// type is KSTAT_DATA_UINT64 (4); the exporter leaves the others out. No
// header fails, as the exporter fails.
template <class Row>
void for_each_uint64_row(std::string_view text, const std::string& table, Row&& row) {
    bool parsing = false;
    detail::for_each_line(text, [&](std::string_view line) {
        std::vector<std::string_view> fields = detail::words_of(line);
        if (!parsing && is_header(fields)) {
            parsing = true;
            return;
        }
        if (!parsing || fields.size() < 3) return;
        row(fields);
    });
    if (!parsing) throw CollectionError("did not parse a single \"" + table + "\" metric");
}

}  // namespace

void collect_zfs(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.proc("spl/kstat/zfs");
    int error = 0;
    std::vector<std::string> entries = detail::sorted_entry_names(base, error);
    if (error != 0) {
        outcome.no_data = true;
        return;
    }
    std::vector<LabelledFigure> figures;
    for (const char* table : kTables) {
        std::string text;
        if (!read_table(base + "/" + table, text)) continue;
        for_each_uint64_row(text, table, [&](const std::vector<std::string_view>& fields) {
            if (fields[1] != "4") return;
            std::string key = std::string(table) + "." + std::string(fields[0]);
            double value = count_of(fields[2], key);
            figures.push_back({std::move(key), {}, value});
        });
    }

    // The pools: the folders of the kstat directory.
    std::vector<std::string> pools;
    for (const std::string& name : entries) {
        std::string dir = base + "/" + name;
        if (detail::open_dir(dir)) pools.push_back(name);
    }
    for (const std::string& pool : pools) {
        std::string text;
        if (!read_table(base + "/" + pool + "/io", text)) continue;
        const std::string zpool = label_text(pool);
        std::vector<std::string_view> columns;
        bool parsing = false;
        detail::for_each_line(text, [&](std::string_view line) {
            std::vector<std::string_view> fields = detail::words_of(line);
            if (!parsing && fields.size() >= 12 && fields[0] == "nread") {
                parsing = true;
                columns = fields;
                return;
            }
            if (!parsing) return;
            if (fields.size() < columns.size()) {
                throw CollectionError("the io table of pool " + zpool + " has a short row");
            }
            for (std::size_t i = 0; i < columns.size(); ++i) {
                std::string key = "io." + std::string(columns[i]);
                double value = count_of(fields[i], key);
                figures.push_back({std::move(key), {{"zpool", zpool}}, value});
            }
        });
    }
    for (const std::string& pool : pools) {
        int list_error = 0;
        for (const std::string& name : detail::sorted_entry_names(base + "/" + pool, list_error)) {
            if (name.compare(0, 7, "objset-") != 0) continue;
            std::string text;
            if (!read_table(base + "/" + pool + "/" + name, text)) continue;
            std::string dataset;
            bool named = false;
            for_each_uint64_row(text, pool + " " + name, [&](const std::vector<std::string_view>& fields) {
                if (fields[0] == "dataset_name") {
                    dataset = label_text(fields[2]);
                    named = true;
                    return;
                }
                if (fields[1] != "4") return;
                std::string key = "objset." + std::string(fields[0]);
                double value = count_of(fields[2], key);
                // A row before the dataset's name belongs to no pool yet, as
                // the exporter labels it.
                figures.push_back({std::move(key),
                                   {{"dataset", dataset}, {"zpool", named ? label_text(pool) : std::string()}},
                                   value});
            });
        }
    }
    for (const std::string& pool : pools) {
        std::string text;
        if (!read_table(base + "/" + pool + "/state", text)) continue;
        std::string_view first = text;
        first = first.substr(0, first.find('\n'));
        const std::string state = detail::ascii_lower(first);
        const std::string zpool = label_text(pool);
        for (const char* name : kPoolStates) {
            figures.push_back({"state", {{"state", name}, {"zpool", zpool}}, state == name ? 1.0 : 0.0});
        }
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
