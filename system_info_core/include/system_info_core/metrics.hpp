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
// the kernel writes (11, 15 or 17), with what udev recorded of the device.
struct BlockDeviceCounters {
    std::string name;
    std::uint64_t major = 0, minor = 0;
    std::vector<std::uint64_t> fields;
    // ID_PATH, ID_WWN, ID_MODEL, ID_SERIAL_SHORT, ID_REVISION of udev's
    // database entry; empty when udev has none.
    std::string path, wwn, model, serial, revision;
};

// "Key value": one figure of a file of many (/proc/vmstat, conntrack's
// statistics summed over processors).
struct NamedFigure {
    std::string key;
    double value = 0;
};

// One figure of a protocol's table: "Tcp: ActiveOpens" of /proc/net/snmp,
// "TCP: inuse" of /proc/net/sockstat.
struct ProtocolFigure {
    std::string protocol;
    std::string key;
    double value = 0;
};

// The "total=" microseconds of a /proc/pressure/<resource> line.
struct PressureTotal {
    std::string resource;  // cpu, io, memory
    std::string kind;      // some, full
    std::uint64_t total_us = 0;
};

// One processor's row of /proc/net/softnet_stat.
struct SoftnetRow {
    std::string cpu;
    std::uint64_t processed = 0, dropped = 0, time_squeezed = 0;
};

struct DeviceCount {
    std::string device;
    std::uint64_t count = 0;
};

// Bytes queued on the UDP sockets of one family (/proc/net/udp, udp6).
struct UdpQueues {
    std::string ip;  // v4, v6
    std::uint64_t tx = 0, rx = 0;
};

// struct timex as adjtimex(2) fills it, with the clock state it returned.
struct TimexFigures {
    int state = 0;  // TIME_OK ... TIME_ERROR
    double offset = 0, freq = 0, maxerror = 0, esterror = 0, status = 0, constant = 0, tick = 0, ppsfreq = 0,
           jitter = 0, shift = 0, stabil = 0, jitcnt = 0, calcnt = 0, errcnt = 0, stbcnt = 0, tai = 0;
};

struct Clocksource {
    std::string device;  // the N of clocksourceN
    std::string current;
    std::vector<std::string> available;
};

// One network interface of the caller's namespace, from rtnetlink.
struct LinkFigures {
    std::string name;
    // Always there from rtnetlink; a sysfs directory may lack the file.
    std::optional<std::uint32_t> index;
    std::optional<std::uint32_t> iflink;  // the device it sits on; its own index when none
    std::optional<std::uint32_t> type;    // ARPHRD_*
    std::optional<std::uint32_t> flags;   // the device's own flags (IFF_*), without the operational bits
    std::optional<std::uint32_t> operstate;
    std::optional<std::uint32_t> mtu, tx_queue_length, group, link_mode;
    std::optional<std::uint32_t> carrier, dormant;  // only while the interface is up
    std::optional<std::uint32_t> carrier_changes, carrier_up_count, carrier_down_count;
    std::string address, broadcast;  // "aa:bb:..", empty when none
    std::string alias;
    std::vector<std::uint64_t> stats64;  // struct rtnl_link_stats64 in its order; empty when none
    std::optional<double> speed_mbps;    // ethtool, while up
    std::string duplex;                  // "full", "half", "unknown"; empty without ethtool
    // Only in sysfs, read only where sysfs shows this namespace's interface.
    std::optional<std::int64_t> addr_assign_type, name_assign_type, dev_id;
};

// The calling process, for the process_* families and instruments.
struct ProcessSelfFigures {
    double cpu_seconds = 0;  // utime + stime
    std::uint64_t resident_bytes = 0, virtual_bytes = 0;
    double start_time_seconds = 0;
    std::uint64_t open_fds = 0;
    std::optional<double> max_fds, max_address_space;  // soft limits; RLIM_INFINITY as 2^64
    std::uint64_t threads = 0;
    // getrusage(RUSAGE_SELF): every thread, those that ended included.
    double user_seconds = 0, system_seconds = 0;
    std::uint64_t voluntary_switches = 0, involuntary_switches = 0;
    std::uint64_t minor_faults = 0, major_faults = 0;
    // CLOCK_BOOTTIME now less the start, on the clock the kernel keeps it.
    double uptime_seconds = 0;
    std::uint64_t available_cpus = 0;  // the affinity mask's processors
    // /proc/self/io: bytes the storage layer fetched and was sent; absent
    // without the kernel's task I/O accounting.
    std::optional<std::uint64_t> disk_read_bytes, disk_write_bytes;
};

// An interface's /proc/net/dev counters: 8 receive then 8 transmit.
struct InterfaceMetrics {
    std::string name;
    std::uint64_t fields[16] = {};
};

// A volume of the disk record's list, for the OpenTelemetry instruments (the
// Prometheus families come from the filesystem collector).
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

struct ThermalZoneTemperature {
    std::string zone;  // the N of thermal_zoneN
    std::string type;
    double celsius = 0;
};

struct UnameFigures {
    std::string sysname, nodename, release, version, machine, domainname;
};

// Where and what a read looks at, as the node exporter takes it on its command
// line: the mount points of procfs, sysfs and the root file system (a
// container watching its host mounts the host's / at /host), udev's database,
// and the collectors to run.
struct MetricsOptions {
    std::string procfs = "/proc";
    std::string sysfs = "/sys";
    std::string rootfs = "/";
    std::string udev_data = "/run/udev/data";
    // The collectors to run, by the node exporter's names; empty runs none of
    // the table's collectors (the caller resolves its defaults).
    std::vector<std::string> collectors;
    std::string textfile_directory;
    // Regular expressions (ECMAScript syntax) of mount points and file-system
    // types the filesystem collector leaves out before it asks them anything.
    std::string filesystem_mount_points_exclude;
    std::string filesystem_fs_types_exclude;
    // The cpu collector's node_cpu_info from <procfs>/cpuinfo (the
    // exporter's --collector.cpu.info, off by default: the file costs more
    // than the rest of the collector).
    bool cpu_info = false;
    // The calling process's own figures (process_*); a read in parts takes
    // them in one of its parts only.
    bool process_self = true;
    bool operator==(const MetricsOptions& other) const;
    // The machine's own roots and every collector this platform has.
    static MetricsOptions every_collector();
};

// One figure of a collector that hands its figures over generically: `key`
// names what it is (the JavaScript side maps it to a family), the labels are
// in the family's order.
struct LabelledFigure {
    std::string key;
    std::vector<std::pair<std::string, std::string>> labels;
    double value = 0;
};

// How one collector's read went. A collector that failed has `success`
// false, the reason in `error`, and its figures are not to be used.
struct CollectorOutcome {
    std::string name;
    bool success = true;
    // The machine has nothing of this kind (no md arrays, no ZFS module):
    // reported as not successful, as the node exporter reports it, but no
    // fault to log.
    bool no_data = false;
    std::string error;
    double duration_seconds = 0;
    std::vector<LabelledFigure> figures;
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
    std::vector<ThermalZoneTemperature> thermal_zones;
    UnameFigures uname;
    std::vector<std::pair<std::string, std::string>> os_release;  // file order

    std::vector<LinkFigures> links;
    // The node exporter's default choice of /proc/net/netstat, snmp and snmp6
    // fields, and of /proc/vmstat fields.
    std::vector<ProtocolFigure> netstat;
    std::vector<ProtocolFigure> sockstat;  // /proc/net/sockstat, sockstat6
    std::vector<NamedFigure> vmstat;
    std::vector<PressureTotal> pressure;
    std::vector<SoftnetRow> softnet;
    std::vector<DeviceCount> arp_entries;
    std::vector<UdpQueues> udp_queues;
    std::optional<std::uint64_t> filefd_allocated, filefd_maximum;
    std::optional<std::uint64_t> entropy_available_bits, entropy_pool_size_bits;
    std::optional<std::uint64_t> conntrack_entries, conntrack_limit;
    std::vector<NamedFigure> conntrack_stats;
    std::optional<TimexFigures> timex;
    std::vector<Clocksource> clocksources;
    std::string time_zone;  // the abbreviation in force ("UTC", "CET")
    double time_zone_offset_seconds = 0;
    bool selinux_enabled = false;
    std::uint64_t page_size = 4096;
    ProcessSelfFigures process;
    // Why the calling process could not be read; empty when it was.
    std::string process_error;
    // The collectors of the table that were asked for, in the order run.
    std::vector<CollectorOutcome> collectors;

    // Figures only the OpenTelemetry instruments show, each read by the
    // collector whose sources hold it.
    // cpu: processors with their topology files, as (package, core) pairs.
    std::optional<std::uint32_t> physical_cores;
    // Each logical processor's clock in hertz, key the N of cpuN: cpufreq's
    // scaling_cur_freq, else the "cpu MHz" of cpuinfo (with cpu_info).
    std::vector<NamedFigure> cpu_frequencies;
    // processes: the processes of /proc by the state letter of their stat
    // ("R", "S", "D", "Z", ...): key the letter.
    std::vector<NamedFigure> process_states;
    // tcpstat: TCP sockets, IPv4 and IPv6 together, by the kernel's state
    // number (1 ESTABLISHED ... 11 CLOSING): key the number.
    std::vector<NamedFigure> tcp_states;

    // Reads this machine once. Throws CollectionError on a fault (a /proc
    // file that is missing or unreadable, EMFILE, EIO), never a 0 instead.
    static MetricsSnapshot collect();
    // The same with the given roots and collectors; a collector's fault is
    // its outcome's, never the read's.
    static MetricsSnapshot collect(const MetricsOptions& options);
};

}  // namespace system_info_core
