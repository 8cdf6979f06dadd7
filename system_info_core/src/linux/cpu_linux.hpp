// Processor readers: /proc/cpuinfo, /proc/stat, sysfs topology, cpufreq,
// hwmon and thermal zones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpu_platform.hpp"
#include "system_info_core/cpu.hpp"
#include "system_info_core/proc_stat.hpp"

namespace system_info_core::linux_source {

// Model text and "cpu MHz" (whole MHz) of the first processor in the text of
// /proc/cpuinfo. The model is taken as it stands after "model name: ", or on
// architectures without that line from the nearest equivalent; empty when none.
// On arm64 (no "model name"; "CPU implementer" and "CPU part") the model is
// the core's name, else the device tree's model, asked of device_tree_model
// only then, else the ids in hexadecimal.
platform::CpuEntry parse_cpuinfo(std::string_view text,
                                 const std::function<std::optional<std::string>()>& device_tree_model = {});

// Model and frequency from <root>: cpu0's cpufreq scaling_cur_freq (kHz) when
// present, else "cpu MHz" of /proc/cpuinfo, else 0. A /proc/cpuinfo that
// cannot be read, or any other failure than absence, throws CollectionError
// naming the file.
platform::CpuEntry read_cpu_entry_at(const std::string& root);
// Its two halves: /proc/cpuinfo alone, and scaling_cur_freq in whole MHz
// (nothing when absent or not positive).
platform::CpuEntry read_cpuinfo_entry_at(const std::string& root);
std::optional<std::uint64_t> read_scaling_frequency_mhz_at(const std::string& root);

// Each processor's "cpu MHz" line of a /proc/cpuinfo text as (the number of
// its "processor" line, hertz), in file order; a processor without one (or
// with an unreadable one) is left out.
std::vector<std::pair<std::uint64_t, double>> parse_cpuinfo_frequencies(std::string_view text);

// The "key : value" lines of each processor's block of a /proc/cpuinfo text
// (from its "processor" line on, values trimmed), in file order; lines
// before the first block (s390's heading) are left out.
std::vector<std::vector<std::pair<std::string, std::string>>> parse_cpuinfo_blocks(std::string_view text);

// Busy and idle ticks of each processor row of /proc/stat with at least the
// four fields up to idle ("cpuN user nice system idle ...").
std::vector<CpuTimes> cpu_times(const ProcStatFigures& stat);
// <root>/proc/stat must be readable and hold a processor row: else
// CollectionError naming it.
std::vector<CpuTimes> read_cpu_times_at(const std::string& root);

// Distinct (package id, core id) pairs over <root>/sys/devices/system/cpu/cpuN;
// nothing when no processor has its topology files (no sysfs, all offline).
// A fault reading what is there (EMFILE, EIO, a listing failing part-way)
// throws CollectionError naming the file.
std::optional<std::uint32_t> count_physical_cores_at(const std::string& root);

// A millidegree reading ("45500\n") in degrees Celsius; nothing for any other
// text.
std::optional<float> parse_millidegrees(std::string_view text);

// A sensor's name file (chip name, temp*_label, thermal zone type): trailing
// newlines dropped, invalid UTF-8 replaced.
std::string sensor_text(std::string_view text);

// One hwmon channel: identified by its label text where it has one, labelled
// "<chip> <label>" or "<chip> tempN" without.
TemperatureSensor hwmon_sensor(const std::string& chip_name, std::optional<std::string> label_text,
                               std::uint64_t channel, std::optional<float> reading);

// A millidegree file's text (<root> + the machine's path). Nothing when the
// file is gone or its read fails: a sensor that is asleep or failing answers
// the read with an error, and that is no reading. Failing to open it (EMFILE,
// ENOMEM) is the system's fault and throws.
std::optional<std::string> read_sensor_reading(const std::string& root, const std::string& path);

// A sensor's name file as sensor_text gives it; nothing when absent, a fault
// throws.
std::optional<std::string> read_sensor_text(const std::string& root, const std::string& path);

// hwmon temp*_input files, then thermal zones, from <root>/sys/class. Absent
// classes and files give no sensor and a failed reading no reading; failing
// to open or list what is there throws CollectionError.
std::vector<TemperatureSensor> read_temperature_sensors_at(const std::string& root);
// Its two halves: the sensors present with their names (labels, types) and
// where each reading is; then the readings, as read_sensor_reading gives them.
std::vector<SensorSource> list_temperature_sensors_at(const std::string& root);
std::vector<TemperatureSensor> read_temperature_readings_at(const std::string& root,
                                                            std::vector<SensorSource>&& sources);

}  // namespace system_info_core::linux_source
