// The metrics read as the node exporter's collectors: each reads its own
// sources under the run-time roots and fails alone, so that one source the
// machine refuses (a seccomp filter, a stuck mount, a file over its bound)
// costs that collector's families, not the scrape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_info_core/metrics.hpp"

namespace system_info_core::linux_source {

// The roots of one read; paths are joined as given, so a fixture tree or a
// host mounted at /host serves as well as the machine's own.
class NetworkStackReading;

struct CollectorContext {
    const MetricsOptions& options;
    // The network stack's reading under way for the network collectors.
    NetworkStackReading* network = nullptr;
    // <procfs>/stat, read once for the cpu and stat collectors of one read.
    const ProcStatFigures& proc_stat() const;
    mutable std::optional<ProcStatFigures> proc_stat_figures{};
    std::string proc(std::string_view path) const { return join(options.procfs, path); }
    std::string sys(std::string_view path) const { return join(options.sysfs, path); }
    std::string rootfs(std::string_view path) const { return join(options.rootfs, path); }
    std::string udev(std::string_view path) const { return join(options.udev_data, path); }
    static std::string join(const std::string& base, std::string_view path);
    // The roots are the machine's own: the network collectors read the
    // caller's namespace through rtnetlink then, as the exporter does.
    bool default_procfs() const { return join(options.procfs, "") == "/proc"; }
    bool default_sysfs() const { return join(options.sysfs, "") == "/sys"; }
};

// Reads one collector's sources into `snapshot` (the typed figures the
// JavaScript side knows by name) or `outcome.figures` (generic figures).
// Throws CollectionError on a fault; what the machine does not have (no such
// driver, no such file system) is no figures, not a fault.
using CollectorRead = void (*)(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome);

struct CollectorEntry {
    const char* name;  // the node exporter's name
    CollectorRead read;
};

// Every collector, by name.
const std::vector<CollectorEntry>& collector_table();

// Runs the asked collectors of the table in the asked order, each timed and
// guarded: a throw (any exception) becomes that collector's failed outcome.
// An unknown name is a failed outcome too.
void run_collectors(const MetricsOptions& options, MetricsSnapshot& snapshot);

// One line of <procfs>/1/mounts as the filesystem collector takes it.
struct FilesystemMount {
    std::string device, mount_point, fs_type;
    bool read_only = false;  // the "ro" mount option
};

// The lines of a mounts table (fstab(5) form), the mount points with the
// root's prefix taken off where `rootfs` is not "/". A line of fewer than four
// fields throws CollectionError, as the exporter fails on it.
std::vector<FilesystemMount> parse_filesystem_mounts(std::string_view text, const std::string& rootfs);

// The mounts of <procfs>/1/mounts, or of <procfs>/mounts where pid 1 is
// hidden (hidepid), as the node exporter lists them; a fault throws.
std::vector<FilesystemMount> read_filesystem_mounts(const CollectorContext& context);

// A sysfs attribute as the node exporter reads one: a single read of at most
// 128 bytes, white space trimmed. 0, or the errno (regular files only).
int read_sysfs_text(const std::string& path, std::string& out);

// A bcache figure as bch_hprint writes it ("2.3M": 2 and 3/10.24 MiB; "-"
// taken off by the caller), read as the node exporter reads it, whole
// numbers; nothing for text that is no figure.
std::optional<double> parse_bcache_figure(std::string_view text);

// The lines of an XFS statistics file the node exporter knows, by their
// label, with their counts.
using XfsStats = std::map<std::string, std::vector<std::uint64_t>>;

// Throws CollectionError where the exporter's parser fails: a count that is
// no 32-bit number (64-bit in the xpc line), a known line of the wrong length.
XfsStats parse_xfs_stats(std::string_view text);

// One array of /proc/mdstat as the node exporter reads it.
struct MdArray {
    std::string name;
    std::string state;  // the line's third field, or recovering, checking, resyncing
    std::int64_t active = 0, required = 0;
    std::size_t failed = 0, spare = 0;
    std::int64_t blocks = 0, synced = 0;
};

// Throws CollectionError where the exporter's parser fails (a device line
// without its status lines, an unreadable status or recovery line).
std::vector<MdArray> parse_mdstat(std::string_view text);

// Every collector of the table and those still read whole ("legacy"): the
// read of collect() without options.
std::vector<std::string> every_collector_name();

// What the sysfs and procfs collectors share.

// A file's text with surrounding white space dropped, as the node exporter
// reads attributes (bounded as an attribute unless `max_bytes` says more).
// Nothing when the file is absent (is_absence); `error` (when given) then
// holds why. A fault throws CollectionError naming the path.
std::optional<std::string> read_trimmed(const std::string& path, int* error = nullptr,
                                        std::size_t max_bytes = std::size_t{64} << 10);

// The same, for a file that must hold an unsigned decimal number: nothing
// when absent; a fault or any other text throws.
std::optional<std::uint64_t> read_uint(const std::string& path, int* error = nullptr);

// The entry names of a directory ("." and ".." left out) in byte order, as
// Go lists them (detail::sorted_entry_names). False with `error` set, and no
// names, when it cannot be opened or listed.
bool list_names(const std::string& path, std::vector<std::string>& names, int& error);

// A collector's whole source that is there only with its driver, module or
// hardware: false when it does not exist (ENOENT), which the collector reports
// as no data; any other failure throws CollectionError naming the path.
bool read_present_file(const std::string& path, std::string& text);
bool list_present_names(const std::string& path, std::vector<std::string>& names);

// A number as Go's strconv.ParseInt/ParseUint with base 0 read it (the
// procfs library's value parser): an optional sign, then decimal, 0x hex,
// 0o or leading-0 octal, 0b binary, underscores only after a base prefix.
std::optional<std::int64_t> parse_go_int(std::string_view text);
std::optional<std::uint64_t> parse_go_uint(std::string_view text);

// A number as Go's strconv.ParseFloat reads it, the whole text.
std::optional<double> parse_go_float(std::string_view text);

// Throws CollectionError "<what>: <detail>".
[[noreturn]] void throw_malformed(const std::string& what, const std::string& detail);

// One reader per collector, each in a file of its own named after it.
void collect_arp(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_bcache(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_bonding(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_btrfs(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_conntrack(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_cpu(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_cpufreq(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_diskstats(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_dmi(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_edac(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_entropy(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_fibrechannel(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_filefd(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_filesystem(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_hwmon(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_infiniband(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_ipvs(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_loadavg(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_mdadm(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_meminfo(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_netclass(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_netdev(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_netstat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_nfs(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_nfsd(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_nvme(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_os(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_powersupplyclass(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_pressure(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_processes(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_rapl(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_schedstat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_selinux(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_sockstat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_softnet(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_stat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_tapestats(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_tcpstat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_textfile(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_thermal_zone(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_time(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_timex(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_udp_queues(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_uname(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_vmstat(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_xfs(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);
void collect_zfs(const CollectorContext&, MetricsSnapshot&, CollectorOutcome&);

}  // namespace system_info_core::linux_source
