// Readers and parsers of the fleet-metric sources that the collectors
// (collectors/) share: /proc/meminfo, loadavg, diskstats, the network stack,
// the volumes, hwmon, os-release.
#pragma once

#include <array>
#include <memory>
#include <optional>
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

// Degrees Celsius of a millidegree file (<root> + path), kept in double
// precision; a failed read (a sleeping sensor) is no reading.
std::optional<double> read_celsius(const std::string& root, const std::string& path);

// Every KEY=value of an os-release text, unquoted, in file order.
std::vector<std::pair<std::string, std::string>> parse_os_release_fields(std::string_view text);

// The stable name of a hwmon chip: from the resolved path of its device link
// ("/sys/devices/platform/coretemp.0" -> "platform_coretemp_0"), else from
// its name file, else from the hwmon directory's own name. Lower case; bytes
// other than a-z 0-9 : _ become "_", leading and trailing "_" dropped.
std::string hwmon_chip_name(const std::string& device_path, const std::string& name_text,
                            const std::string& hwmon_dir_name);

// That cleaning alone, as the node exporter applies it to hwmon names.
std::string hwmon_clean_name(std::string_view text);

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

// The E:KEY=value lines of a udev database entry.
std::vector<std::pair<std::string, std::string>> parse_udev_properties(std::string_view text);

// udev's E: properties of a block device (<udev_data>/b<major>:<minor>),
// where udev has an entry for it: the device's own fields set, and all of
// them returned (none without an entry).
std::vector<std::pair<std::string, std::string>> read_udev_properties(const std::string& udev_data,
                                                                      BlockDeviceCounters& device);

// The interfaces of the caller's network namespace with their class figures
// (the few only sysfs has from `class_net`, <sysfs>/class/net).
std::vector<LinkFigures> read_link_figures(const std::string& class_net);

// "  eth0: 123 4 ..." lines of /proc/net/dev: 8 receive, 8 transmit columns.
std::vector<InterfaceMetrics> parse_net_dev(std::string_view text);

// The interfaces of a class/net directory as its attribute files show them
// (another machine's sysfs, or a container's view of its host); nothing when
// the directory is absent.
std::optional<std::vector<LinkFigures>> read_sysfs_link_figures(const std::string& class_net);

// The parts of the network stack's reading, each its own collector's.
enum class NetworkPart { kLinks, kNetstat, kSockstat, kSoftnet, kArp, kUdpQueues, kConntrack, kCount };
constexpr std::size_t kNetworkParts = static_cast<std::size_t>(NetworkPart::kCount);

// The network stack (the links, netstat, sockstat, softnet, ARP, UDP
// queues, conntrack under `procfs`): the wanted parts read at its
// construction, each failing alone, and handed to their collectors.
class NetworkStackReading {
public:
    NetworkStackReading(const std::string& procfs, const std::string& class_net,
                        const std::array<bool, kNetworkParts>& wanted);
    ~NetworkStackReading();
    NetworkStackReading(const NetworkStackReading&) = delete;
    NetworkStackReading& operator=(const NetworkStackReading&) = delete;

    // Moves the part's figures into `snapshot` and returns true; false when
    // the machine has none of it; throws the part's failure.
    bool finish(NetworkPart part, MetricsSnapshot& snapshot);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The calling process under `procfs` (this machine's /proc for a scrape),
// its start time counted from `boot_time` where the caller has read it.
void read_process_self(const std::string& procfs, MetricsSnapshot& snapshot,
                       std::optional<std::int64_t> boot_time = std::nullopt);

// A file the machine may lack: its text (or number), nothing when absent; a
// fault throws naming it.
std::optional<std::string> optional_file_text(const std::string& path);
std::optional<std::uint64_t> optional_file_number(const std::string& path);

// The filesystem and hwmon figures under <root> ("" for this machine), read
// as before the collectors' table.
MetricsSnapshot read_metrics_at(const std::string& root);

// The volumes of getDiskInfo with the statvfs figures metrics need.
std::vector<VolumeMetrics> read_volume_metrics_at(const std::string& root);

}  // namespace system_info_core::linux_source
