// Readers of the fleet-metric sources: /proc/stat (proc_stat.hpp),
// /proc/meminfo, /proc/loadavg, /proc/diskstats, /proc/self/net/dev, the
// volumes, hwmon and thermal zones, uname and os-release.
#pragma once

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

// The interface lines of /proc/net/dev (the two heading lines have no colon
// before the counters and are skipped).
std::vector<InterfaceMetrics> parse_net_dev(std::string_view text);

// Every KEY=value of an os-release text, unquoted, in file order.
std::vector<std::pair<std::string, std::string>> parse_os_release_fields(std::string_view text);

// The stable name of a hwmon chip: from the resolved path of its device link
// ("/sys/devices/platform/coretemp.0" -> "platform_coretemp_0"), else from
// its name file, else from the hwmon directory's own name. Lower case; bytes
// other than a-z 0-9 : _ become "_", leading and trailing "_" dropped.
std::string hwmon_chip_name(const std::string& device_path, const std::string& name_text,
                            const std::string& hwmon_dir_name);

// The whole snapshot under <root> ("" for this machine).
MetricsSnapshot read_metrics_at(const std::string& root);

// The volumes of getDiskInfo with the statvfs figures metrics need.
std::vector<VolumeMetrics> read_volume_metrics_at(const std::string& root);

}  // namespace system_info_core::linux_source
