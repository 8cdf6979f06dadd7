// powersupplyclass: each power supply's (battery, mains, USB) readings and
// description from /sys/class/power_supply, in base units: micro-units to
// amperes, volts, watts and watt-hours, tenths of a degree to degrees.
// Attributes the driver refuses to give now (EINVAL, EOPNOTSUPP, as a
// battery asleep answers) are left out; any other failure is a fault.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// One numeric attribute: the file to look for in the supply's directory, the name its figure is
// published under, and what the raw number is divided by to reach the published unit.
struct Reading {
    const char* file;
    const char* key;
    double divisor;
};

// The table's order is the order of each supply's figures. File and key often differ, as with
// energy_now and energy_watthour, so a new entry needs both. A divisor of 1e6 turns micro-units
// into base units, and 10 turns tenths of a degree into degrees.
constexpr Reading kReadings[] = {
    {"authentic", "authentic", 1},
    {"calibrate", "calibrate", 1},
    {"capacity", "capacity", 1},
    {"capacity_alert_max", "capacity_alert_max", 1},
    {"capacity_alert_min", "capacity_alert_min", 1},
    {"cycle_count", "cyclecount", 1},
    {"online", "online", 1},
    {"present", "present", 1},
    {"time_to_empty_now", "time_to_empty_seconds", 1},
    {"time_to_full_now", "time_to_full_seconds", 1},
    {"current_boot", "current_boot", 1e6},
    {"current_max", "current_max", 1e6},
    {"current_now", "current_ampere", 1e6},
    {"energy_empty", "energy_empty", 1e6},
    {"energy_empty_design", "energy_empty_design", 1e6},
    {"energy_full", "energy_full", 1e6},
    {"energy_full_design", "energy_full_design", 1e6},
    {"energy_now", "energy_watthour", 1e6},
    {"voltage_boot", "voltage_boot", 1e6},
    {"voltage_max", "voltage_max", 1e6},
    {"voltage_max_design", "voltage_max_design", 1e6},
    {"voltage_min", "voltage_min", 1e6},
    {"voltage_min_design", "voltage_min_design", 1e6},
    {"voltage_now", "voltage_volt", 1e6},
    {"voltage_ocv", "voltage_ocv", 1e6},
    {"charge_control_limit", "charge_control_limit", 1e6},
    {"charge_control_limit_max", "charge_control_limit_max", 1e6},
    {"charge_counter", "charge_counter", 1e6},
    {"charge_empty", "charge_empty", 1e6},
    {"charge_empty_design", "charge_empty_design", 1e6},
    {"charge_full", "charge_full", 1e6},
    {"charge_full_design", "charge_full_design", 1e6},
    {"charge_now", "charge_ampere", 1e6},
    {"charge_term_current", "charge_term_current", 1e6},
    {"constant_charge_current", "constant_charge_current", 1e6},
    {"constant_charge_current_max", "constant_charge_current_max", 1e6},
    {"constant_charge_voltage", "constant_charge_voltage", 1e6},
    {"constant_charge_voltage_max", "constant_charge_voltage_max", 1e6},
    {"precharge_current", "precharge_current", 1e6},
    {"input_current_limit", "input_current_limit", 1e6},
    {"power_now", "power_watt", 1e6},
    {"temp", "temp_celsius", 10},
    {"temp_alert_max", "temp_alert_max_celsius", 10},
    {"temp_alert_min", "temp_alert_min_celsius", 10},
    {"temp_ambient", "temp_ambient_celsius", 10},
    {"temp_ambient_max", "temp_ambient_max_celsius", 10},
    {"temp_ambient_min", "temp_ambient_min_celsius", 10},
    {"temp_max", "temp_max_celsius", 10},
    {"temp_min", "temp_min_celsius", 10},
};

// The info series' labels, by file name.
constexpr const char* kDescriptions[] = {"capacity_level", "charge_type", "health", "manufacturer", "model_name",
                                         "scope", "serial_number", "status", "technology", "type", "usb_type"};

}  // namespace

// For each supply, reads its regular files into a map once, then makes the numeric figures from
// kReadings and one info figure from kDescriptions. Files named in neither table are read but not
// published.
void collect_powersupplyclass(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/power_supply");
    std::vector<std::string> supplies;
    if (!list_present_names(base, supplies)) {
        outcome.no_data = true;
        return;
    }
    for (const std::string& supply : supplies) {
        const std::string dir = base + "/" + supply;
        std::vector<std::string> files;
        // A supply whose directory is not there any more ends the whole collection as no data.
        // Figures already pushed for earlier supplies are cleared first, so no partial list is
        // left beside the no_data flag.
        if (!list_present_names(dir, files)) {
            outcome.figures.clear();
            outcome.no_data = true;
            return;
        }
        const std::string name = label_text(supply);
        std::map<std::string, std::string> text;
        for (const std::string& file : files) {
            const std::string path = dir + "/" + file;
            struct stat info {};
            // lstat does not follow links, so symbolic links such as sysfs's link to the device
            // are skipped along with subdirectories. An entry that lstat fails on is skipped as
            // well.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            std::string raw;
            int status = detail::read_file_status(path, raw, detail::kMaxAttributeBytes);
            // Left out of the map, such an attribute is then treated exactly like one the supply
            // never had. ENOENT covers a file removed since the listing.
            if (status == ENOENT || status == EINVAL || status == EOPNOTSUPP || status == ENODATA) continue;
            if (status != 0) detail::throw_read_failure(path, status);
            text[file] = std::string(detail::trim(raw));
        }
        for (const Reading& r : kReadings) {
            // A supply usually has only some of these files, so an absent one is passed over
            // without a figure.
            auto it = text.find(r.file);
            if (it == text.end()) continue;
            auto value = parse_go_int(it->second);
            // Absence is accepted, but a file that was read and does not hold an integer is a
            // fault that names the file and its text.
            if (!value) throw_malformed(dir + "/" + r.file, "not a number: '" + it->second + "'");
            double v = static_cast<double>(*value);
            // A voltage_now of "12345000" becomes 12.345 under voltage_volt, and a temp of "305"
            // becomes 30.5 under temp_celsius.
            outcome.figures.push_back({r.key, {{"power_supply", name}}, r.divisor == 1 ? v : v / r.divisor});
        }
        // The value is a constant 1; the information is in the labels. It is pushed for every
        // supply that gets this far, even one with no description files.
        LabelledFigure info{"info", {{"power_supply", name}}, 1};
        for (const char* label : kDescriptions) {
            auto it = text.find(label);
            // An empty or absent description adds no label, so the set of labels can differ from
            // supply to supply.
            if (it != text.end() && !it->second.empty()) info.labels.emplace_back(label, label_text(it->second));
        }
        // Orders the labels by name. power_supply was put in first, and sorting moves it to its
        // place, between model_name and scope for instance.
        std::sort(info.labels.begin(), info.labels.end());
        outcome.figures.push_back(std::move(info));
    }
}

}  // namespace system_info_core::linux_source
