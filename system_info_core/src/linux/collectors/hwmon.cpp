// hwmon: every reading of every hardware monitor chip in /sys/class/hwmon
// (and in its device directory, where older drivers keep them): voltages,
// fans, PWM, temperatures, currents, power, energy, humidity, intrusion and
// the chip's beep and update settings, named and scaled by the node
// exporter's rules. A file whose reading fails (a sensor asleep answers
// EIO or EAGAIN) or is no number is left out.
//
// A figure's key is "<family name>\n<help>": the families are named by what
// the chip has, so the JavaScript side takes both from the key.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

constexpr const char* kSensorTypes[] = {"vrm",   "beep_enable", "update_interval", "in",     "cpu",
                                        "fan",   "pwm",         "temp",            "curr",   "power",
                                        "energy", "humidity",   "intrusion"};

using SensorData = std::map<std::string, std::map<std::string, std::string>>;

// "temp1_crit_alarm" -> type "temp", number 1, property "crit_alarm"; the
// exporter's pattern ^([^0-9]+)([0-9]*)(_(.+))?$.
bool split_sensor_file(const std::string& name, std::string& type, int& number, std::string& property) {
    std::size_t digits = name.find_first_of("0123456789");
    if (digits == 0) return false;
    type = name.substr(0, digits);
    number = 0;
    property.clear();
    if (digits == std::string::npos) return true;
    std::size_t end = name.find_first_not_of("0123456789", digits);
    std::string id = name.substr(digits, end == std::string::npos ? std::string::npos : end - digits);
    long long value = 0;
    for (char c : id) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return false;
    }
    number = static_cast<int>(value);
    if (end == std::string::npos) return true;
    if (name[end] != '_' || end + 1 == name.size()) return false;
    property = name.substr(end + 1);
    return true;
}

bool known_type(const std::string& type) {
    for (const char* t : kSensorTypes) {
        if (type == t) return true;
    }
    return false;
}

// One read of at most 128 bytes, newlines trimmed, as the exporter reads a
// sensor (some drivers answer EAGAIN for ever to a read loop). Nothing when
// it cannot be read; the system failing to open it is a fault.
std::optional<std::string> read_sensor_value(const std::string& path) {
    detail::UniqueFd fd(detail::open_regular_at(AT_FDCWD, path.c_str()));
    if (!fd.valid()) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) detail::throw_read_failure(path, errno);
        return std::nullopt;
    }
    char buffer[128];
    long got = detail::read_small(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::string(text);
}

void collect_sensor_files(const std::string& dir, SensorData& data) {
    std::vector<std::string> names;
    int error = 0;
    if (!list_names(dir, names, error)) detail::throw_read_failure(dir, error);
    for (const std::string& name : names) {
        std::string type, property;
        int number = 0;
        if (!split_sensor_file(name, type, number, property) || !known_type(type)) continue;
        auto value = read_sensor_value(dir + "/" + name);
        if (!value) continue;
        data[type + std::to_string(number)][property] = *value;
    }
}

std::string clean(const std::string& text) { return hwmon_clean_name(text); }

// The path with every link resolved, as realpath(3) gives it. The kernel
// tells it for an open descriptor in one step, where realpath(3) reads
// each part of the path as a possible link; realpath(3) stands in where
// /proc is not there or the answer is no plain path.
std::optional<std::string> real_path(const std::string& path) {
    detail::UniqueFd fd(detail::open_retrying(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    if (auto target = detail::read_link(link)) {
        static constexpr std::string_view kDeleted = " (deleted)";
        bool deleted = target->size() >= kDeleted.size() &&
                       target->compare(target->size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
        if (!target->empty() && target->front() == '/' && !deleted) return target;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string last_part(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Emitter {
    CollectorOutcome& outcome;
    std::set<std::string> seen;  // a series given twice (two chips cleaned alike): the first stands

    void add(const std::string& name, const std::string& help,
             std::vector<std::pair<std::string, std::string>> labels, double value) {
        std::string id = name;
        for (const auto& l : labels) id += '\0' + l.second;
        if (!seen.insert(id).second) return;
        outcome.figures.push_back({name + "\n" + help, std::move(labels), value});
    }
};

void emit_chip(const std::string& chip, SensorData& data, Emitter& out) {
    for (auto& [sensor, properties] : data) {
        std::string type;
        std::string unused_property;
        int unused_number = 0;
        split_sensor_file(sensor, type, unused_number, unused_property);
        std::vector<std::pair<std::string, std::string>> labels = {{"chip", chip}, {"sensor", sensor}};
        auto label = properties.find("label");
        if (label != properties.end()) {
            out.add("node_hwmon_sensor_label", "Label for given chip and sensor",
                    {{"chip", chip}, {"label", label_text(label->second)}, {"sensor", sensor}}, 1);
        }
        auto plain = properties.find("");
        if (type == "beep_enable") {
            double on = plain != properties.end() && plain->second == "1" ? 1 : 0;
            out.add("node_hwmon_beep_enabled", "Hardware beep enabled", labels, on);
            continue;
        }
        if (type == "vrm" || type == "update_interval") {
            auto value = plain == properties.end() ? std::nullopt : parse_go_float(plain->second);
            if (!value) continue;
            if (type == "vrm") {
                out.add("node_hwmon_voltage_regulator_version", "Hardware voltage regulator", labels, *value);
            } else {
                out.add("node_hwmon_update_interval_seconds", "Hardware monitor update interval", labels,
                        *value * 0.001);
            }
            continue;
        }
        const std::string prefix = "node_hwmon_" + type;
        for (const auto& [element_name, text] : properties) {
            std::string element = element_name;
            if (element == "label") continue;
            std::string name = prefix;
            if (element == "input") {
                // The bare file is then the reading; input comes apart.
                if (plain != properties.end()) name += "_input";
            } else if (!element.empty()) {
                name += "_" + clean(element);
            }
            auto parsed = parse_go_float(text);
            if (!parsed) continue;
            double v = *parsed;
            if (element == "fault" || element == "alarm") {
                out.add(name, "Hardware sensor " + element + " status (" + type + ")", labels, v);
            } else if (element == "beep") {
                out.add(name + "_enabled", "Hardware monitor sensor has beeping enabled", labels, v);
            } else if (type == "in" || type == "cpu") {
                out.add(name + "_volts", "Hardware monitor for voltage (" + element + ")", labels, v * 0.001);
            } else if (type == "temp" && element != "type") {
                if (element.empty()) element = "input";
                out.add(name + "_celsius", "Hardware monitor for temperature (" + element + ")", labels, v * 0.001);
            } else if (type == "curr") {
                out.add(name + "_amps", "Hardware monitor for current (" + element + ")", labels, v * 0.001);
            } else if (type == "energy") {
                out.add(name + "_joule_total", "Hardware monitor for joules used so far (" + element + ")", labels,
                        v / 1000000.0);
            } else if (type == "power" && element == "accuracy") {
                out.add(name, "Hardware monitor power meter accuracy, as a ratio", labels, v / 1000000.0);
            } else if (type == "power" && (element == "average_interval" || element == "average_interval_min" ||
                                           element == "average_interval_max")) {
                out.add(name + "_seconds", "Hardware monitor power usage update interval (" + element + ")", labels,
                        v * 0.001);
            } else if (type == "power") {
                out.add(name + "_watt", "Hardware monitor for power usage in watts (" + element + ")", labels,
                        v / 1000000.0);
            } else if (type == "humidity") {
                out.add(name,
                        "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
                        "percentage) (" + element + ")",
                        labels, v / 1000000.0);
            } else if (type == "fan" &&
                       (element == "input" || element == "min" || element == "max" || element == "target")) {
                out.add(name + "_rpm", "Hardware monitor for fan revolutions per minute (" + element + ")", labels, v);
            } else {
                out.add(name, "Hardware monitor " + type + " element " + element, labels, v);
            }
        }
    }
}

}  // namespace

void collect_hwmon(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/hwmon");
    std::vector<std::string> entries;
    if (!list_present_names(base, entries)) {
        outcome.no_data = true;
        return;
    }
    Emitter out{outcome, {}};
    std::string failure;
    for (const std::string& entry : entries) {
        const std::string dir = base + "/" + entry;
        struct stat info {};
        // The entries are links to the chips' directories; one that went
        // away meanwhile, or is no directory, is no chip.
        if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // A chip that cannot be named or listed fails the collector, after
        // the other chips, as in the exporter.
        try {
            std::string name_text;
            bool has_name = detail::read_file_status(dir + "/name", name_text, detail::kMaxAttributeBytes) == 0;
            std::string device = real_path(dir + "/device").value_or("");
            std::string chip = hwmon_chip_name(device, has_name ? name_text : "", "");
            // The chip's own directory names it only when nothing else does
            // (resolving it costs a readlink per part of its path).
            if (chip.empty()) {
                auto own = real_path(dir);
                chip = hwmon_chip_name(device, has_name ? name_text : "", own ? last_part(*own) : "");
            }
            if (chip.empty()) throw_malformed(dir, "no name for the chip");
            SensorData data;
            collect_sensor_files(dir, data);
            if (::stat((dir + "/device").c_str(), &info) == 0) collect_sensor_files(dir + "/device", data);
            if (has_name) {
                std::string chip_name = clean(name_text);
                if (!chip_name.empty()) {
                    out.add("node_hwmon_chip_names", "Annotation metric for human-readable chip names",
                            {{"chip", chip}, {"chip_name", chip_name}}, 1);
                }
            }
            emit_chip(chip, data, out);
        } catch (const CollectionError& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) throw CollectionError(failure);
}

}  // namespace system_info_core::linux_source
