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
    std::size_t start = pos;
    double value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
    if (pos == start) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value += (text[pos++] - '0') * scale;
            scale /= 10;
        }
    }
    return value;
}

// Degrees Celsius of a millidegree file, kept in double precision; a failed
// read (a sleeping sensor) is no reading.
std::optional<double> read_celsius(const std::string& root, const std::string& path) {
    std::optional<std::string> text = read_sensor_reading(root, path);
    if (!text) return std::nullopt;
    auto milli = detail::parse_sysfs_i64(*text);
    if (!milli) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

std::string clean_chip_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == ':' || lower == '_';
        out += keep ? lower : '_';
    }
    std::size_t begin = out.find_first_not_of('_');
    if (begin == std::string::npos) return {};
    std::size_t end = out.find_last_not_of('_');
    return out.substr(begin, end - begin + 1);
}

std::string base_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parent_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::optional<std::string> resolved_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

std::vector<MeminfoField> parse_meminfo_fields(std::string_view text) {
    std::vector<MeminfoField> fields;
    // The memory reader's parser, with its rule of the lines every kernel
    // writes, so that a cut file throws rather than dropping the families.
    parse_meminfo(text, [&](std::string_view key, std::uint64_t value, bool kib) {
        fields.push_back({std::string(key), value, kib});
    });
    return fields;
}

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
        if (device.fields.size() < 11 || !detail::trim(line.substr(pos)).empty()) return;
        devices.push_back(std::move(device));
    });
    return devices;
}

InterfaceMetrics net_dev_counters(const LinkFigures& link) {
    // struct rtnl_link_stats64, in its order.
    enum {
        rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors, rx_dropped, tx_dropped, multicast,
        collisions, rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
        rx_missed_errors, tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors,
        tx_window_errors, rx_compressed, tx_compressed, kFields
    };
    InterfaceMetrics out;
    out.name = link.name;
    std::uint64_t f[kFields] = {};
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
        if (eq == 0 || eq == std::string_view::npos) return;
        std::string value = unquote_os_release_value(detail::trim(line.substr(eq + 1)));
        fields.emplace_back(std::string(line.substr(0, eq)), label_text(value));
    });
    return fields;
}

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

MetricsSnapshot read_metrics_at(const std::string& root, std::uint32_t extras) {
    MetricsSnapshot snapshot;
    // Read on a thread of its own meanwhile.
    NetworkStackReading network(root, (extras & kMetricsTcpStates) != 0);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    snapshot.time_seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0) snapshot.ticks_per_second = static_cast<std::uint64_t>(ticks);

    snapshot.stat = read_processor_stat_at(root);
    // A file cut before btime (a FUSE /proc): the same second from the
    // clocks, printed as the kernel prints it.
    if (!snapshot.stat.boot_time_seconds) {
        if (auto boot = clock_boot_time_seconds()) snapshot.stat.boot_time_seconds = static_cast<std::uint64_t>(*boot);
    }
    snapshot.memory = parse_meminfo_fields(detail::read_required_file(root, "/proc/meminfo"));
    const char* loadavg_path = "/proc/loadavg";
    auto load = parse_loadavg(detail::read_required_file(root, loadavg_path));
    if (!load) detail::throw_read_failure(loadavg_path, EINVAL);
    snapshot.load = *load;

    // Files this kernel or sandbox may lack (gVisor has no /proc/diskstats):
    // absent is no figures, any other failure a fault.
    std::string text;
    if (detail::read_optional_file(root, "/proc/diskstats", text)) snapshot.block_devices = parse_diskstats(text);
    snapshot.volumes = read_volume_metrics_at(root);

    // The processor reader's listing and files: absent classes are no sensors,
    // a fault throws.
    std::string hwmon_base = root + "/sys/class/hwmon/";
    for (const auto& entry : detail::numbered_entries_or_absent(hwmon_base, "/sys/class/hwmon", "hwmon")) {
        std::string dir = hwmon_base + entry.name + "/";
        std::string chip_name = read_sensor_text(root, dir + "name").value_or("");
        std::string chip = hwmon_chip_name(resolved_path(dir + "device").value_or(""), chip_name,
                                           base_name(resolved_path(dir).value_or(entry.name)));
        for (const auto& input :
             detail::numbered_entries_or_absent(dir, "/sys/class/hwmon/" + entry.name, "temp", "_input")) {
            auto celsius = read_celsius(root, dir + input.name);
            if (!celsius) continue;
            HwmonTemperature t;
            t.chip = chip;
            t.chip_name = chip_name;
            t.sensor = "temp" + std::to_string(input.number);
            t.label = read_sensor_text(root, dir + t.sensor + "_label");
            t.celsius = *celsius;
            snapshot.hwmon.push_back(std::move(t));
        }
    }
    std::string thermal_base = root + "/sys/class/thermal/";
    for (const auto& zone : detail::numbered_entries_or_absent(thermal_base, "/sys/class/thermal", "thermal_zone")) {
        std::string dir = thermal_base + zone.name + "/";
        auto celsius = read_celsius(root, dir + "temp");
        if (!celsius) continue;
        snapshot.thermal_zones.push_back(
            {std::to_string(zone.number), read_sensor_text(root, dir + "type").value_or(""), *celsius});
    }

    struct utsname names {};
    if (::uname(&names) == 0) {
        auto text_of = [](const char* field) { return label_text(field); };
        snapshot.uname = {text_of(names.sysname), text_of(names.nodename), text_of(names.release),
                          text_of(names.version), text_of(names.machine),  text_of(names.domainname)};
    }
    // The host record's file; a system without one has no such labels.
    if (read_os_release_at(root, text)) {
        snapshot.os_release = parse_os_release_fields(text);
    }
    read_kernel_figures_at(root, snapshot, extras);
    network.finish(snapshot);
    read_process_self_at(root, snapshot);
    // The interface counters of the caller's own network namespace, which
    // sysfs need not show, from the same link dump.
    for (const LinkFigures& link : snapshot.links) {
        if (!link.stats64.empty()) snapshot.interfaces.push_back(net_dev_counters(link));
    }
    return snapshot;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

MetricsSnapshot read_metrics_snapshot(std::uint32_t extras) { return linux_source::read_metrics_at("", extras); }

}  // namespace system_info_core::platform
