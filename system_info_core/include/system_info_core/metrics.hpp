// Raw machine figures for fleet metrics: cumulative counters and gauges in
// the units the kernel keeps them, read now, with no waiting. The JavaScript
// side turns them into metric families in base units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system_info_core/proc_stat.hpp"

namespace system_info_core {

// One /proc/meminfo line: "Active(anon):  123 kB".
struct MeminfoField {
    std::string key;
    std::uint64_t value = 0;
    bool kib = false;  // the line carried the "kB" unit
};

struct LoadAverages {
    double one = 0, five = 0, fifteen = 0;
};

// One /proc/diskstats line: the counters after the device name, as many as
// the kernel writes (11, 15 or 17).
struct BlockDeviceCounters {
    std::string name;
    std::vector<std::uint64_t> fields;
};

// One /proc/net/dev line: 8 receive then 8 transmit counters.
struct InterfaceMetrics {
    std::string name;
    std::uint64_t fields[16] = {};
};

struct VolumeMetrics {
    std::string device;  // mount source
    std::string mount_point;
    std::string fs_type;
    std::uint64_t size_bytes = 0;   // f_blocks * f_frsize
    std::uint64_t free_bytes = 0;   // f_bfree * f_frsize
    std::uint64_t avail_bytes = 0;  // f_bavail * f_frsize
    std::uint64_t files = 0;        // f_files
    std::uint64_t files_free = 0;   // f_ffree
    bool read_only = false;         // ST_RDONLY
};

// One hwmon temp*_input channel.
struct HwmonTemperature {
    std::string chip;                  // stable name built from the device path
    std::string chip_name;             // the chip's name file ("coretemp"); empty when none
    std::string sensor;                // "temp1"
    std::optional<std::string> label;  // temp1_label
    double celsius = 0;
};

struct ThermalZoneTemperature {
    std::string zone;  // the N of thermal_zoneN
    std::string type;
    double celsius = 0;
};

struct UnameFigures {
    std::string sysname, nodename, release, version, machine, domainname;
};

struct MetricsSnapshot {
    double time_seconds = 0;  // wall clock at the read
    std::uint64_t ticks_per_second = 100;
    ProcStatFigures stat;
    std::vector<MeminfoField> memory;
    LoadAverages load;
    std::vector<BlockDeviceCounters> block_devices;
    std::vector<InterfaceMetrics> interfaces;
    std::vector<VolumeMetrics> volumes;
    std::vector<HwmonTemperature> hwmon;
    std::vector<ThermalZoneTemperature> thermal_zones;
    UnameFigures uname;
    std::vector<std::pair<std::string, std::string>> os_release;  // file order

    // Reads this machine once. Throws CollectionError on a fault (a /proc
    // file that is missing or unreadable, EMFILE, EIO), never a 0 instead.
    static MetricsSnapshot collect();
};

}  // namespace system_info_core
