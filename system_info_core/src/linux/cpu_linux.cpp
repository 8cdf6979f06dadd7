#include "linux/cpu_linux.hpp"

#include <errno.h>
#include <fcntl.h>

#include <unistd.h>
#include <iterator>
#include <set>
#include <utility>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/hex.hpp"
#include "common/sysfs_number.hpp"
#include "common/text.hpp"
#include "linux/cpu_arm_names.hpp"
#include "linux/proc_stat.hpp"

namespace system_info_core::linux_source {

namespace {

// Splits "key<spaces/tabs>: value" into its key and the value as it stands
// after the ": " separator.
bool split_cpuinfo_line(std::string_view line, std::string_view& key, std::string_view& value) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return true;
}

// Keys that carry the model on architectures without "model name": 32-bit
// Arm, MIPS, PowerPC, RISC-V.
constexpr std::string_view kModelKeys[] = {"model name", "Processor", "cpu model", "cpu", "uarch"};

// Topology and sensor files are one short line each: one read each, once per
// file and processor. Nothing when the file is absent (an offline processor,
// a sensor without a label); a fault throws naming `shown` + `path`.
std::optional<std::int64_t> read_i64_file(std::string_view shown, const std::string& path, int dir_fd) {
    int error = 0;
    auto value = detail::parse_small_file_at(
        dir_fd, path.c_str(), [](std::string_view text) { return detail::parse_sysfs_i64(text); }, &error);
    if (error != 0 && !detail::is_absence(error)) detail::throw_read_failure(std::string(shown) + path, error);
    return value;
}

// The root-free form of a path below `root`, for messages.
std::string_view shown_path(const std::string& root, const std::string& path) {
    return std::string_view(path).substr(root.size());
}

}  // namespace

std::optional<std::string> read_sensor_reading(const std::string& root, const std::string& path) {
    detail::UniqueFd fd(detail::open_regular_at(AT_FDCWD, path.c_str()));
    if (!fd.valid()) {
        // An input that cannot be opened (a directory, permission denied, a
        // driver refusing) is a sensor without a reading, so the selection
        // moves on; only the process running out of descriptors or memory
        // is a failure of the call.
        if (errno != EMFILE && errno != ENFILE && errno != ENOMEM) return std::nullopt;
        detail::throw_read_failure(shown_path(root, path), errno);
    }
    char buffer[64];
    long got = detail::read_small(fd.get(), buffer, sizeof buffer);
    // A full buffer is no millidegree number.
    if (got < 0 || static_cast<std::size_t>(got) == sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<std::string> read_sensor_text(const std::string& root, const std::string& path) {
    std::string text;
    if (!detail::read_optional_file(root, path.substr(root.size()), text, detail::kMaxAttributeBytes)) {
        return std::nullopt;
    }
    return sensor_text(text);
}

namespace {

std::optional<float> read_millidegrees(const std::string& root, const std::string& path) {
    std::optional<std::string> text = read_sensor_reading(root, path);
    if (!text) return std::nullopt;
    return parse_millidegrees(*text);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace

std::optional<float> parse_millidegrees(std::string_view text) {
    auto milli = detail::parse_sysfs_i64(text);
    if (!milli) return std::nullopt;
    return static_cast<float>(static_cast<double>(*milli) / 1000.0);
}

std::string sensor_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return detail::utf8_lossy(text);
}

TemperatureSensor hwmon_sensor(const std::string& chip_name, std::optional<std::string> label_text,
                               std::uint64_t channel, std::optional<float> reading) {
    TemperatureSensor sensor;
    sensor.identifier = std::move(label_text);
    sensor.label = chip_name + " " + (sensor.identifier ? *sensor.identifier : "temp" + std::to_string(channel));
    sensor.temperature_celsius = reading;
    return sensor;
}

platform::CpuEntry parse_cpuinfo(std::string_view text,
                                 const std::function<std::optional<std::string>()>& device_tree_model) {
    std::optional<std::string_view> model[std::size(kModelKeys)];
    std::optional<std::uint64_t> mhz, implementer, part;
    detail::for_each_line(text, [&](std::string_view line) {
        std::string_view key, value;
        if (!split_cpuinfo_line(line, key, value)) return;
        for (std::size_t i = 0; i < std::size(kModelKeys); ++i) {
            if (key == kModelKeys[i] && !model[i]) model[i] = value;
        }
        if (key == "cpu MHz" && !mhz) {
            std::size_t pos = 0;
            // Whole MHz: the fraction is dropped.
            mhz = detail::parse_u64_at(value, pos).value_or(0);
        }
        if (key == "CPU implementer" && !implementer) implementer = detail::parse_hex_u64_exact(detail::trim(value));
        if (key == "CPU part" && !part) part = detail::parse_hex_u64_exact(detail::trim(value));
    });
    platform::CpuEntry entry;
    // arm64 has no "model name": a core known by its MIDR ids is named so,
    // before the generic "Processor" line some Arm kernels print; an unknown
    // core only where no model line is there at all.
    std::optional<ArmCoreIds> arm = model[0] ? std::nullopt : arm_core_ids(implementer, part);
    std::optional<std::string_view> core = arm ? arm_core_name(*arm) : std::nullopt;
    if (core) {
        entry.brand = std::string(*core);
    } else {
        for (const auto& m : model) {
            if (m) {
                entry.brand = detail::utf8_lossy(*m);
                break;
            }
        }
        if (entry.brand.empty() && arm) {
            entry.brand = arm_brand(*arm, device_tree_model ? device_tree_model() : std::nullopt);
        }
    }
    entry.frequency_mhz = mhz.value_or(0);
    return entry;
}

namespace {

// Tells, as /proc/cpuinfo comes in, when its complete lines hold a "model
// name" (the first choice of key) and a "cpu MHz" line: parse_cpuinfo takes
// the first of each, so the rest of the file cannot change the entry. Each
// line is looked at once.
class ModelAndMhzSeen {
public:
    bool operator()(std::string_view text) {
        std::size_t end = text.rfind('\n');
        if (end == std::string_view::npos || end < scanned_) return false;
        detail::for_each_line(text.substr(scanned_, end - scanned_), [&](std::string_view line) {
            std::string_view key, value;
            if (!split_cpuinfo_line(line, key, value)) return;
            if (key == kModelKeys[0]) model_ = true;
            if (key == "cpu MHz") mhz_ = true;
        });
        scanned_ = end + 1;
        return model_ && mhz_;
    }

private:
    std::size_t scanned_ = 0;
    bool model_ = false;
    bool mhz_ = false;
};

}  // namespace

platform::CpuEntry read_cpuinfo_entry_at(const std::string& root) {
    std::string text;
    // The kernel formats /proc/cpuinfo afresh for each read, processor by
    // processor, at a cost per processor; processor 0 comes first, so stop
    // reading once its lines are in. Every Linux kernel has the file.
    int error = detail::read_file_until_status(root + "/proc/cpuinfo", text, ModelAndMhzSeen());
    if (error != 0) detail::throw_read_failure("/proc/cpuinfo", error);
    return parse_cpuinfo(text, [&root] { return read_device_tree_model_at(root); });
}

std::optional<std::uint64_t> read_scaling_frequency_mhz_at(const std::string& root) {
    // Absent without a frequency driver (most virtual machines).
    auto khz = read_i64_file("", root + "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", AT_FDCWD);
    if (!khz || *khz <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*khz) / 1000;
}

std::vector<std::pair<std::uint64_t, double>> parse_cpuinfo_frequencies(std::string_view text) {
    std::vector<std::pair<std::uint64_t, double>> out;
    // The number of the processor whose lines follow; -1 before the first.
    std::int64_t processor = -1;
    detail::for_each_line(text, [&](std::string_view line) {
        std::string_view key, value;
        if (!split_cpuinfo_line(line, key, value)) return;
        value = detail::trim(value);
        if (key == "processor") {
            auto number = detail::parse_u64_exact(value);
            processor = number && *number <= INT64_MAX ? static_cast<std::int64_t>(*number) : -1;
            return;
        }
        if (key != "cpu MHz" || processor < 0) return;
        std::uint64_t number = static_cast<std::uint64_t>(processor);
        processor = -1;  // the first such line of each processor only
        // "2596.146": whole MHz, then up to the kernel's three decimals.
        std::size_t dot = value.find('.');
        auto whole = detail::parse_u64_exact(value.substr(0, dot));
        if (!whole) return;
        double hertz = static_cast<double>(*whole) * 1e6;
        if (dot != std::string_view::npos) {
            std::string_view fraction = value.substr(dot + 1);
            double scale = 1e5;
            for (char c : fraction) {
                if (c < '0' || c > '9') return;
                hertz += (c - '0') * scale;
                scale /= 10;
            }
        }
        out.emplace_back(number, hertz);
    });
    return out;
}

std::vector<std::vector<std::pair<std::string, std::string>>> parse_cpuinfo_blocks(std::string_view text) {
    std::vector<std::vector<std::pair<std::string, std::string>>> blocks;
    detail::for_each_line(text, [&](std::string_view line) {
        std::string_view key, value;
        if (!split_cpuinfo_line(line, key, value)) return;
        if (key == "processor") blocks.emplace_back();
        if (blocks.empty()) return;
        blocks.back().emplace_back(std::string(key), std::string(detail::trim(value)));
    });
    return blocks;
}

platform::CpuEntry read_cpu_entry_at(const std::string& root) {
    platform::CpuEntry entry = read_cpuinfo_entry_at(root);
    if (auto mhz = read_scaling_frequency_mhz_at(root)) entry.frequency_mhz = *mhz;
    return entry;
}

std::vector<CpuTimes> cpu_times(const ProcStatFigures& stat) {
    std::vector<CpuTimes> rows;
    rows.reserve(stat.cpus.size());
    for (const CpuTickRow& row : stat.cpus) {
        // Guest time is already part of user and nice. Kernels before 2.6
        // stop after idle; fewer than four fields is not a row.
        enum { kUser, kNice, kSystem, kIdle, kIowait, kIrq, kSoftirq, kSteal };
        if (!row.ticks[kIdle]) continue;
        auto id = detail::parse_u64_exact(row.cpu);
        if (!id || *id > UINT32_MAX) continue;
        auto tick = [&row](int f) { return row.ticks[f].value_or(0); };
        CpuTimes t;
        t.cpu_id = static_cast<std::uint32_t>(*id);
        for (int f : {kUser, kNice, kSystem, kIrq, kSoftirq, kSteal})
            t.busy_ticks = saturating_add(t.busy_ticks, tick(f));
        t.idle_ticks = saturating_add(tick(kIdle), tick(kIowait));
        rows.push_back(t);
    }
    return rows;
}

std::vector<CpuTimes> read_cpu_times_at(const std::string& root) { return cpu_times(read_processor_stat_at(root)); }

std::optional<std::uint32_t> count_physical_cores_at(const std::string& root) {
    constexpr std::string_view kShown = "/sys/devices/system/cpu";
    std::string base = root + std::string(kShown) + "/";
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    // Two files per processor: relative to the listed directory, each open
    // walks three path components instead of seven. Without the directory
    // (no sysfs) the count falls back to the logical one; failing to read
    // what is there fails the call.
    detail::UniqueFd base_fd(detail::open_retrying(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd.valid()) {
        if (detail::is_absence(errno)) return std::nullopt;
        detail::throw_read_failure(kShown, errno);
    }
    for (const auto& cpu : detail::numbered_entries_or_absent(base, kShown, "cpu")) {
        // An offline processor has no topology directory; it is left out.
        std::string topology = cpu.name + "/topology/";
        std::string shown = std::string(kShown) + "/";
        auto package = read_i64_file(shown, topology + "physical_package_id", base_fd.get());
        auto core = read_i64_file(shown, topology + "core_id", base_fd.get());
        if (package && core) cores.emplace(*package, *core);
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(cores.size());
}

std::vector<SensorSource> list_temperature_sensors_at(const std::string& root) {
    std::vector<SensorSource> sources;
    // No hwmon or thermal class (no sensor driver) means no sensors; a chip
    // or zone removed while it is read is passed over in the same way.
    std::string hwmon_base = root + "/sys/class/hwmon";
    for (const auto& chip : detail::numbered_entries_or_absent(hwmon_base, "/sys/class/hwmon", "hwmon")) {
        std::string chip_dir = hwmon_base + "/" + chip.name;
        std::string dir = chip_dir + "/";
        std::string chip_name = read_sensor_text(root, dir + "name").value_or(chip.name);
        for (const auto& input :
             detail::numbered_entries_or_absent(dir, shown_path(root, chip_dir), "temp", "_input")) {
            std::string channel = "temp" + std::to_string(input.number);
            sources.push_back(
                {hwmon_sensor(chip_name, read_sensor_text(root, dir + channel + "_label"), input.number, std::nullopt),
                 dir + input.name});
        }
    }
    std::string thermal_base = root + "/sys/class/thermal";
    for (const auto& zone : detail::numbered_entries_or_absent(thermal_base, "/sys/class/thermal", "thermal_zone")) {
        std::string dir = thermal_base + "/" + zone.name + "/";
        SensorSource source;
        source.sensor.identifier = zone.name;
        source.sensor.label = read_sensor_text(root, dir + "type").value_or(zone.name);
        source.reading_path = dir + "temp";
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<TemperatureSensor> read_temperature_readings_at(const std::string& root,
                                                            std::vector<SensorSource>&& sources) {
    std::vector<TemperatureSensor> sensors;
    sensors.reserve(sources.size());
    for (SensorSource& source : sources) {
        source.sensor.temperature_celsius = read_millidegrees(root, source.reading_path);
        sensors.push_back(std::move(source.sensor));
    }
    return sensors;
}

std::vector<TemperatureSensor> read_temperature_sensors_at(const std::string& root) {
    return read_temperature_readings_at(root, list_temperature_sensors_at(root));
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

CpuEntry read_cpu_entry() { return linux_source::read_cpuinfo_entry_at(""); }
std::optional<std::uint64_t> read_current_frequency_mhz() { return linux_source::read_scaling_frequency_mhz_at(""); }
std::vector<CpuTimes> read_cpu_times() { return linux_source::read_cpu_times_at(""); }
std::optional<std::uint32_t> read_physical_cores() { return linux_source::count_physical_cores_at(""); }
long configured_processors() { return ::sysconf(_SC_NPROCESSORS_CONF); }
std::vector<SensorSource> list_temperature_sensors() { return linux_source::list_temperature_sensors_at(""); }
std::vector<TemperatureSensor> read_temperature_readings(std::vector<SensorSource>&& sources) {
    return linux_source::read_temperature_readings_at("", std::move(sources));
}

}  // namespace system_info_core::platform
