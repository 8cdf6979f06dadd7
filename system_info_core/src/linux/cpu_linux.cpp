#include "linux/cpu_linux.hpp"

#include <fcntl.h>

#include <iterator>
#include <set>
#include <unistd.h>
#include <utility>

#include "common/directory.hpp"
#include "common/file.hpp"
#include "common/sysfs_number.hpp"
#include "common/text.hpp"
#include "linux/cpu_arm_names.hpp"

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

// Topology and sensor files are a few bytes long: one read each, once per
// file and processor.
std::optional<std::int64_t> read_i64_file(const std::string& path, int dir_fd = AT_FDCWD) {
    return detail::parse_small_file_at(dir_fd, path.c_str(),
                                       [](std::string_view text) { return detail::parse_sysfs_i64(text); });
}

// Reads a millidegree file as degrees Celsius; nothing when it cannot be read
// (a sensor that is asleep or failing answers with an error).
std::optional<float> read_millidegrees(const std::string& path) {
    return detail::parse_small_file_at(AT_FDCWD, path.c_str(),
                                       [](std::string_view text) { return parse_millidegrees(text); });
}

std::optional<std::string> read_text(const std::string& path) {
    std::string text;
    if (!detail::read_file(path, text)) return std::nullopt;
    return sensor_text(text);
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

platform::CpuEntry parse_cpuinfo(std::string_view text) { return parse_cpuinfo(text, {}); }

platform::CpuEntry parse_cpuinfo(std::string_view text,
                                 const std::function<std::optional<std::string>()>& device_tree_model) {
    std::optional<std::string_view> model[std::size(kModelKeys)];
    std::optional<std::uint64_t> mhz;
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
    });
    platform::CpuEntry entry;
    // arm64 has no "model name": a core known by its MIDR ids is named so,
    // before the generic "Processor" line some Arm kernels print; an unknown
    // core only where no model line is there at all.
    std::optional<ArmCoreIds> arm = model[0] ? std::nullopt : find_arm_core_ids(text);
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

platform::CpuEntry read_cpu_entry_at(const std::string& root) {
    std::string text;
    platform::CpuEntry entry;
    // The kernel formats /proc/cpuinfo afresh for each read, processor by
    // processor, at a cost per processor; processor 0 comes first, so stop
    // reading once its lines are in.
    if (detail::read_file_until(root + "/proc/cpuinfo", text, ModelAndMhzSeen())) {
        entry = parse_cpuinfo(text, [&root] { return read_device_tree_model_at(root); });
    }
    auto khz = detail::read_u64_file(root + "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
    if (khz && *khz > 0) entry.frequency_mhz = *khz / 1000;
    return entry;
}

std::vector<CpuTimes> parse_stat_cpu_times(std::string_view text) {
    std::vector<CpuTimes> rows;
    detail::for_each_line(text, [&](std::string_view line) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"
        // (proc(5)); the "cpu " row is the sum of all and is skipped. Guest
        // time is already part of user and nice.
        if (!detail::starts_with(line, "cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') return;
        std::size_t pos = 3;
        auto id = detail::parse_u64_at(line, pos);
        if (!id || *id > UINT32_MAX) return;
        std::uint64_t field[8] = {};
        std::size_t read = 0;
        for (; read < 8; ++read) {
            auto value = detail::parse_u64_at(line, pos);
            if (!value) break;
            field[read] = *value;
        }
        // Kernels before 2.6 stop after idle; fewer than four is not a row.
        if (read < 4) return;
        enum { kUser, kNice, kSystem, kIdle, kIowait, kIrq, kSoftirq, kSteal };
        CpuTimes t;
        t.cpu_id = static_cast<std::uint32_t>(*id);
        for (int f : {kUser, kNice, kSystem, kIrq, kSoftirq, kSteal}) t.busy_ticks = saturating_add(t.busy_ticks, field[f]);
        t.idle_ticks = saturating_add(field[kIdle], field[kIowait]);
        rows.push_back(t);
    });
    return rows;
}

std::vector<CpuTimes> read_cpu_times_at(const std::string& root) {
    std::string text;
    if (!detail::read_file(root + "/proc/stat", text)) return {};
    return parse_stat_cpu_times(text);
}

std::optional<std::uint32_t> count_physical_cores_at(const std::string& root) {
    std::string base = root + "/sys/devices/system/cpu/";
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    // Two files per processor: relative to the listed directory, each open
    // walks three path components instead of seven.
    detail::UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd.valid()) return std::nullopt;
    for (const auto& cpu : detail::numbered_entries(base, "cpu")) {
        // An offline processor has no topology directory; it is left out.
        std::string topology = cpu.name + "/topology/";
        auto package = read_i64_file(topology + "physical_package_id", base_fd.get());
        auto core = read_i64_file(topology + "core_id", base_fd.get());
        if (package && core) cores.emplace(*package, *core);
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(cores.size());
}

std::vector<TemperatureSensor> read_temperature_sensors_at(const std::string& root) {
    std::vector<TemperatureSensor> sensors;
    std::string hwmon_base = root + "/sys/class/hwmon/";
    for (const auto& chip : detail::numbered_entries(hwmon_base, "hwmon")) {
        std::string dir = hwmon_base + chip.name + "/";
        std::string chip_name = read_text(dir + "name").value_or(chip.name);
        for (const auto& input : detail::numbered_entries(dir, "temp", "_input")) {
            std::string channel = "temp" + std::to_string(input.number);
            sensors.push_back(hwmon_sensor(chip_name, read_text(dir + channel + "_label"), input.number,
                                           read_millidegrees(dir + input.name)));
        }
    }
    std::string thermal_base = root + "/sys/class/thermal/";
    for (const auto& zone : detail::numbered_entries(thermal_base, "thermal_zone")) {
        std::string dir = thermal_base + zone.name + "/";
        TemperatureSensor sensor;
        sensor.identifier = zone.name;
        sensor.label = read_text(dir + "type").value_or(zone.name);
        sensor.temperature_celsius = read_millidegrees(dir + "temp");
        sensors.push_back(std::move(sensor));
    }
    return sensors;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

CpuEntry read_cpu_entry() { return linux_source::read_cpu_entry_at(""); }
std::vector<CpuTimes> read_cpu_times() { return linux_source::read_cpu_times_at(""); }
std::optional<std::uint32_t> read_physical_cores() { return linux_source::count_physical_cores_at(""); }
long configured_processors() { return ::sysconf(_SC_NPROCESSORS_CONF); }
std::vector<TemperatureSensor> read_temperature_sensors() { return linux_source::read_temperature_sensors_at(""); }

}  // namespace system_info_core::platform
