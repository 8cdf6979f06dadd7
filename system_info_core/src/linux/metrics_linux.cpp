/*
 * Turns Linux kernel text and link counters into the structures of a metrics snapshot, and
 * assembles that snapshot. The parsers work on text or figures already read, so they need no live
 * system, while the functions that take a root reach the file system through other readers.
 * read_metrics_snapshot ties the parts together on one MetricsSnapshot: optional legacy volumes
 * first, then clock and tick rate, then the table collectors, then the process's own figures. That
 * order matters, because the legacy step assigns the whole snapshot and the last step looks at the
 * boot time held in it.
 */
#include "linux/metrics_linux.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <algorithm>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/sysfs_number.hpp"
#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "system_info_core/collection_error.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/disk_linux.hpp"
#include "linux/host_linux.hpp"
#include "linux/memory_linux.hpp"
#include "linux/proc_stat.hpp"
#include "metrics_platform.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// "12.34" as the kernel prints load averages (no sign, no exponent).
std::optional<double> parse_plain_decimal(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // pos is shared with the caller and ends just past the number, so repeated calls walk along a
    // list.
    std::size_t start = pos;
    double value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
    // A digit is required before the point: ".5" gives nullopt, while "5." is accepted as 5.
    if (pos == start) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // For "12.34" value is 12 here, then gains 3 * 0.1 and 4 * 0.01.
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value += (text[pos++] - '0') * scale;
            scale /= 10;
        }
    }
    return value;
}

// Lowers ASCII letters, turns each byte outside a-z, 0-9, ':' and '_' into '_', then strips
// underscores from both ends. "Core-Temp.0" becomes "core_temp_0". Inner runs are not collapsed,
// so "a--b" becomes "a__b".
std::string clean_chip_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == ':' || lower == '_';
        out += keep ? lower : '_';
    }
    std::size_t begin = out.find_first_not_of('_');
    // Nothing but underscores, or no text: the empty result lets hwmon_chip_name move on to its
    // next source.
    if (begin == std::string::npos) return {};
    std::size_t end = out.find_last_not_of('_');
    return out.substr(begin, end - begin + 1);
}

// Trailing slashes go first, so "/a/b/" gives "b" and "/" gives an empty string. A path without a
// slash is returned whole.
std::string base_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Gives "/a" for "/a/b/", and an empty string both for "b" and for "/b".
std::string parent_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}


}  // namespace

// The reading is in thousandths of a degree, so 45500 becomes 45.5. An unreadable file and text
// that is not a number both give nullopt, so callers cannot tell them apart.
std::optional<double> read_celsius(const std::string& root, const std::string& path) {
    std::optional<std::string> text = read_sensor_reading(root, path);
    if (!text) return std::nullopt;
    auto milli = detail::parse_sysfs_i64(*text);
    if (!milli) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

std::vector<MeminfoField> parse_meminfo_fields(std::string_view text) {
    std::vector<MeminfoField> fields;
    // The memory reader's parser, with its rule of the lines every kernel
    // writes, so that a cut file throws rather than dropping the families.
    parse_meminfo(text, [&](std::string_view key, std::uint64_t value, bool kib) {
        // The key is a view, so it is copied into a string that can outlive the text.
        fields.push_back({std::string(key), value, kib});
    });
    return fields;
}

// All or nothing: each parse runs only if the one before succeeded, with pos carrying on from it.
// "0.20 0.18 0.12 1/80 11206" gives the first three numbers, and the rest is ignored.
std::optional<LoadAverages> parse_loadavg(std::string_view text) {
    std::size_t pos = 0;
    auto one = parse_plain_decimal(text, pos);
    auto five = one ? parse_plain_decimal(text, pos) : std::nullopt;
    auto fifteen = five ? parse_plain_decimal(text, pos) : std::nullopt;
    if (!fifteen) return std::nullopt;
    return LoadAverages{*one, *five, *fifteen};
}

std::vector<BlockDeviceCounters> parse_diskstats(std::string_view text) {
    std::vector<BlockDeviceCounters> devices;
    detail::for_each_line(text, [&](std::string_view line) {
        // (1) major (2) minor (3) name, then the counters of
        // Documentation/admin-guide/iostats.rst.
        std::size_t pos = 0;
        auto major = detail::parse_u64_at(line, pos);
        auto minor = major ? detail::parse_u64_at(line, pos) : std::nullopt;
        // A malformed line is skipped by leaving the lambda, and the lines after it are still
        // read.
        if (!minor) return;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        std::size_t name_end = line.find_first_of(" \t", pos);
        if (name_end == std::string_view::npos || name_end == pos) return;
        BlockDeviceCounters device;
        device.major = *major;
        device.minor = *minor;
        device.name = label_text(line.substr(pos, name_end - pos));
        pos = name_end;
        while (auto value = detail::parse_u64_at(line, pos)) device.fields.push_back(*value);
        // Eleven counters are the minimum; further ones are kept in order, so a longer line yields
        // a longer fields vector. Text left over after the numbers drops the whole device.
        if (device.fields.size() < 11 || !detail::trim(line.substr(pos)).empty()) return;
        devices.push_back(std::move(device));
    });
    return devices;
}

// Folds the 23 link counters into 16 columns, eight for receive followed by eight for transmit.
// Some columns are sums: rx_dropped 3 and rx_missed_errors 2 give 5 in the fourth.
InterfaceMetrics net_dev_counters(const LinkFigures& link) {
    // struct rtnl_link_stats64, in its order.
    enum {
        // Each enumerator is an index into stats64, so inserting or reordering one shifts the
        // meaning of those after it.
        rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors, rx_dropped, tx_dropped, multicast,
        collisions, rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
        rx_missed_errors, tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors,
        tx_window_errors, rx_compressed, tx_compressed, kFields
    };
    InterfaceMetrics out;
    out.name = link.name;
    std::uint64_t f[kFields] = {};
    // Bounded on both sides: a shorter stats64 leaves the missing counters at zero, and entries
    // past kFields are ignored.
    for (std::size_t i = 0; i < kFields && i < link.stats64.size(); ++i) f[i] = link.stats64[i];
    // net/core/net-procfs.c: dev_seq_printf_stats.
    const std::uint64_t columns[16] = {
        f[rx_bytes], f[rx_packets], f[rx_errors], f[rx_dropped] + f[rx_missed_errors], f[rx_fifo_errors],
        f[rx_length_errors] + f[rx_over_errors] + f[rx_crc_errors] + f[rx_frame_errors], f[rx_compressed],
        f[multicast], f[tx_bytes], f[tx_packets], f[tx_errors], f[tx_dropped], f[tx_fifo_errors], f[collisions],
        f[tx_carrier_errors] + f[tx_aborted_errors] + f[tx_window_errors] + f[tx_heartbeat_errors],
        f[tx_compressed]};
    std::copy(std::begin(columns), std::end(columns), std::begin(out.fields));
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_os_release_fields(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    detail::for_each_line(text, [&](std::string_view line) {
        line = detail::trim(line);
        if (line.empty() || line.front() == '#') return;
        std::size_t eq = line.find('=');
        // Lines without '=' or with nothing before it are skipped. Only the first '=' splits, so a
        // value may contain more of them.
        if (eq == 0 || eq == std::string_view::npos) return;
        std::string value = unquote_os_release_value(detail::trim(line.substr(eq + 1)));
        fields.emplace_back(std::string(line.substr(0, eq)), label_text(value));
    });
    return fields;
}

std::string hwmon_clean_name(std::string_view text) { return clean_chip_part(text); }

// Prefers the device path, joining its last two parts: "/sys/devices/platform/coretemp.0" gives
// "platform_coretemp_0". Failing that it uses the name text, then the hwmon directory name. The
// result can still be empty if every source cleans to nothing.
std::string hwmon_chip_name(const std::string& device_path, const std::string& name_text,
                            const std::string& hwmon_dir_name) {
    if (!device_path.empty()) {
        std::string device = clean_chip_part(base_name(device_path));
        std::string kind = clean_chip_part(base_name(parent_path(device_path)));
        if (!kind.empty() && !device.empty()) return kind + "_" + device;
        if (!device.empty()) return device;
    }
    std::string name = clean_chip_part(name_text);
    if (!name.empty()) return name;
    return clean_chip_part(hwmon_dir_name);
}

std::vector<VolumeMetrics> read_volume_metrics_at(const std::string& root) {
    // The disk record's own volumes, with its bounded wait for a volume that
    // does not answer, so that both list one set and a stuck file system
    // cannot hang a scrape.
    std::vector<VolumeMetrics> volumes;
    for (VolumeFigures& figures : read_volume_figures_at(root)) {
        VolumeMetrics v;
        v.device = label_text(figures.name);
        v.mount_point = label_text(figures.mount);
        v.fs_type = label_text(figures.fs_type);
        v.size_bytes = figures.total_bytes;
        v.free_bytes = figures.free_bytes;
        v.avail_bytes = figures.available_bytes;
        v.files = figures.files;
        v.files_free = figures.free_files;
        v.read_only = figures.read_only;
        volumes.push_back(std::move(v));
    }
    return volumes;
}

// Fills the volumes only and lets exceptions through; read_metrics_snapshot turns them into failed
// outcomes.
MetricsSnapshot read_metrics_at(const std::string& root) {
    MetricsSnapshot snapshot;
    snapshot.volumes = read_volume_metrics_at(root);
    return snapshot;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

MetricsSnapshot read_metrics_snapshot(const MetricsOptions& options) {
    // "legacy" stands for the filesystem and hwmon figures not yet in the
    // table, read whole under the directory above the procfs root.
    MetricsOptions table_options = options;
    // Edits the local copy, so the caller's options stay unchanged and the entry is gone before
    // run_collectors gets the list.
    auto& names = table_options.collectors;
    auto legacy = std::find(names.begin(), names.end(), "legacy");
    MetricsSnapshot snapshot;
    if (legacy != names.end()) {
        names.erase(legacy);
        std::string proc = options.procfs;
        while (proc.size() > 1 && proc.back() == '/') proc.pop_back();
        // "/host/proc/" loses its slash above and gives "/host", while "/proc" gives an empty
        // root.
        std::string root = proc.size() >= 5 && proc.compare(proc.size() - 5, 5, "/proc") == 0
                               ? proc.substr(0, proc.size() - 5)
                               : std::string();
        // A failure here is recorded per collector name, and the rest of the snapshot is still
        // gathered.
        try {
            snapshot = linux_source::read_metrics_at(root);
        } catch (const std::exception& error) {
            for (const char* name : {"filesystem", "hwmon"}) {
                // Only for what the table does not read itself.
                bool in_table = false;
                // The conversion to std::string makes this compare characters; two C strings would
                // compare as pointers.
                for (const auto& entry : linux_source::collector_table()) in_table = in_table || name == std::string(entry.name);
                if (in_table) continue;
                CollectorOutcome failed;
                failed.name = name;
                failed.success = false;
                failed.error = error.what();
                snapshot.collectors.push_back(std::move(failed));
            }
        }
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Joins whole seconds and nanoseconds: 100 s and 250000000 ns give 100.25.
    snapshot.time_seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf returns -1 on failure, in which case the field keeps its default.
    if (ticks > 0) snapshot.ticks_per_second = static_cast<std::uint64_t>(ticks);
    // Must follow the legacy read, whose assignment would wipe out whatever the collectors had
    // stored.
    linux_source::run_collectors(table_options, snapshot);
    // Both servers report on themselves, whatever the roots of the read.
    if (!options.process_self) return snapshot;
    try {
        std::optional<std::int64_t> boot;
        // The process is read from the real "/proc" below, so a boot time taken from another
        // procfs root could belong to a different system. In that case boot stays empty.
        if (linux_source::CollectorContext::join(options.procfs, "") == "/proc" && snapshot.stat.boot_time_seconds) {
            boot = linux_source::boot_time_seconds(snapshot.stat);
        }
        linux_source::read_process_self("/proc", snapshot, boot);
    } catch (const std::exception& error) {
        // Drops figures filled in before the exception, so an error never comes with a half-read
        // process.
        snapshot.process = {};
        snapshot.process_error = error.what();
    }
    return snapshot;
}

std::vector<std::string> every_collector_name() { return linux_source::every_collector_name(); }

}  // namespace system_info_core::platform
