// Readers of the fleet-metric sources: /proc/stat (proc_stat.hpp),
// /proc/meminfo, /proc/loadavg, /proc/diskstats, /proc/self/net/dev, the
// volumes, hwmon and thermal zones, uname and os-release.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system_info_core/metrics.hpp"

namespace system_info_core::linux_source {

// Every "Key: value [kB]" line, in file order (memory_linux.hpp); a text
// without a line every kernel writes throws CollectionError.
std::vector<MeminfoField> parse_meminfo_fields(std::string_view text);

// The first three numbers of /proc/loadavg; nothing when malformed.
std::optional<LoadAverages> parse_loadavg(std::string_view text);

std::vector<BlockDeviceCounters> parse_diskstats(std::string_view text);

// The /proc/net/dev counters of a link, derived from its 64-bit netlink
// statistics as the kernel derives that file's columns.
InterfaceMetrics net_dev_counters(const LinkFigures& link);

// Every KEY=value of an os-release text, unquoted, in file order.
std::vector<std::pair<std::string, std::string>> parse_os_release_fields(std::string_view text);

// The stable name of a hwmon chip: from the resolved path of its device link
// ("/sys/devices/platform/coretemp.0" -> "platform_coretemp_0"), else from
// its name file, else from the hwmon directory's own name. Lower case; bytes
// other than a-z 0-9 : _ become "_", leading and trailing "_" dropped.
std::string hwmon_chip_name(const std::string& device_path, const std::string& name_text,
                            const std::string& hwmon_dir_name);

// The netstat, snmp and snmp6 fields and the vmstat fields the node exporter
// reports by default (its --collector.netstat.fields and
// --collector.vmstat.fields); the metrics read keeps only these.
bool kept_netstat_field(std::string_view protocol, std::string_view key);
bool kept_vmstat_field(std::string_view key);

// "Tcp: A B ..." heading and value line pairs (/proc/net/netstat, snmp).
std::vector<ProtocolFigure> parse_protocol_table(std::string_view text);

// "Ip6InReceives 123" lines (/proc/net/snmp6), the protocol split off at its
// '6' ("Ip6", "InReceives").
std::vector<ProtocolFigure> parse_snmp6(std::string_view text);

// "TCP: inuse 4 orphan 0 ..." lines (/proc/net/sockstat, sockstat6).
std::vector<ProtocolFigure> parse_sockstat(std::string_view text);

// "key value" lines (/proc/vmstat).
std::vector<NamedFigure> parse_named_figures(std::string_view text);

// The total= of each line of a /proc/pressure file.
std::vector<PressureTotal> parse_pressure(std::string_view text, const std::string& resource);

std::vector<SoftnetRow> parse_softnet(std::string_view text);

// Entries of /proc/net/arp by device, in order of first appearance.
std::vector<DeviceCount> parse_arp(std::string_view text);

// The queues of /proc/net/udp or udp6 summed; nothing when a line is not such
// a socket line.
std::optional<UdpQueues> parse_udp_queues(std::string_view text, const std::string& ip);

// /proc/net/stat/nf_conntrack's columns by heading name, summed over the rows.
std::vector<NamedFigure> parse_conntrack_stat(std::string_view text);

// Adds the sockets of a /proc/net/tcp or tcp6 text to `counts`, keyed by
// the decimal state number of their "st" column; false when a line is no
// socket line (then nothing of the text is added).
bool add_tcp_states(std::string_view text, std::vector<NamedFigure>& counts);

// The processes of <root>/proc by the state letter of their stat file; a
// process that ends while it is read is left out.
std::vector<NamedFigure> read_process_states_at(const std::string& root);

// The E:KEY=value lines of a udev database entry.
std::vector<std::pair<std::string, std::string>> parse_udev_properties(std::string_view text);

// The interfaces of the caller's network namespace with their class figures.
std::vector<LinkFigures> read_link_figures_at(const std::string& root);

// The network stack of the caller's namespace (the links, netstat, sockstat,
// softnet, ARP, UDP queues, conntrack), read on two threads of its own from
// its construction while the caller reads the rest: the kernel writes each
// table as it is read, so the parts of a scrape overlap. Inline when no
// thread can be had. The threads are always joined; nothing they read blocks
// for long.
class NetworkStackReading {
public:
    // With the TCP sockets by state when `tcp_states`.
    NetworkStackReading(const std::string& root, bool tcp_states);
    ~NetworkStackReading();
    NetworkStackReading(const NetworkStackReading&) = delete;
    NetworkStackReading& operator=(const NetworkStackReading&) = delete;

    // Moves the figures into `snapshot`, or throws the reading's failure.
    void finish(MetricsSnapshot& snapshot);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The rest beyond /proc/stat, meminfo, loadavg, diskstats, the volumes and
// sensors: vmstat, pressure, file handles, entropy, the clock, SELinux,
// udev's disk properties, the processor topology and clocks and the process
// table's states, added to `snapshot`
// (whose boot time and block devices are read already).
void read_kernel_figures_at(const std::string& root, MetricsSnapshot& snapshot, std::uint32_t extras);

// The calling process (snapshot.process), once the other readers have closed
// what they opened: its descriptors are counted as the process holds them.
void read_process_self_at(const std::string& root, MetricsSnapshot& snapshot);

// The whole snapshot under <root> ("" for this machine), with the
// MetricsExtra tables in `extras`.
MetricsSnapshot read_metrics_at(const std::string& root, std::uint32_t extras = kMetricsAllExtras);

// The volumes of getDiskInfo with the statvfs figures metrics need.
std::vector<VolumeMetrics> read_volume_metrics_at(const std::string& root);

}  // namespace system_info_core::linux_source
