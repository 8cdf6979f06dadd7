// cpu: the ticks of each processor in each mode, from <procfs>/stat, and
// the thermal throttling counts of <sysfs>/devices/system/cpu/cpuN (whose
// topology gives the physical core count on the way); with cpu_info, each
// processor's identity from <procfs>/cpuinfo.
#include <map>
#include <utility>

#include "common/sysfs_number.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/cpu_linux.hpp"
#include "posix/directory.hpp"
#include "linux/proc_stat.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

std::optional<std::uint64_t> attribute_number(const std::string& path) {
    std::string text;
    if (detail::read_file_status(path, text, detail::kMaxAttributeBytes) != 0) return std::nullopt;
    return detail::parse_sysfs_u64(text);
}

// Each package's and each core's count once, though every logical
// processor of a core shows the same file; a processor without its
// topology is left out, as the node exporter leaves it.
void read_thermal_throttles(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::string base = context.sys("devices/system/cpu") + "/";
    std::map<std::uint64_t, std::uint64_t> packages;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::uint64_t>> cores;
    for (const auto& cpu : detail::numbered_entries_or_absent(base, base, "cpu")) {
        std::string dir = base + cpu.name + "/";
        auto package = attribute_number(dir + "topology/physical_package_id");
        auto core = package ? attribute_number(dir + "topology/core_id") : std::nullopt;
        if (!core) continue;
        auto key = std::make_pair(*package, *core);
        if (cores.find(key) == cores.end()) cores[key] = attribute_number(dir + "thermal_throttle/core_throttle_count");
        if (packages.find(*package) == packages.end()) {
            if (auto count = attribute_number(dir + "thermal_throttle/package_throttle_count")) packages[*package] = *count;
        }
    }
    if (!cores.empty()) snapshot.physical_cores = static_cast<std::uint32_t>(cores.size());
    for (const auto& [package, count] : packages) {
        outcome.figures.push_back({"package_throttles", {{"package", std::to_string(package)}}, static_cast<double>(count)});
    }
    for (const auto& [key, count] : cores) {
        if (!count) continue;
        outcome.figures.push_back({"core_throttles",
                                   {{"core", std::to_string(key.second)}, {"package", std::to_string(key.first)}},
                                   static_cast<double>(*count)});
    }
}

// node_cpu_info as the exporter's --collector.cpu.info gives it: one series
// per processor block, a field the block lacks an empty label.
void read_cpu_info(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::string text = detail::read_required_file("", context.proc("cpuinfo").c_str());
    static constexpr std::pair<const char*, const char*> kLabels[] = {
        {"cachesize", "cache size"}, {"core", "core id"},     {"cpu", "processor"},    {"family", "cpu family"},
        {"microcode", "microcode"},  {"model", "model"},      {"model_name", "model name"},
        {"package", "physical id"},  {"stepping", "stepping"}, {"vendor", "vendor_id"},
    };
    for (const auto& block : parse_cpuinfo_blocks(text)) {
        LabelledFigure figure{"info", {}, 1};
        for (const auto& [label, key] : kLabels) {
            std::string value;
            for (const auto& [k, v] : block) {
                if (k == key) {
                    value = v;
                    break;
                }
            }
            figure.labels.emplace_back(label, label_text(value));
        }
        outcome.figures.push_back(std::move(figure));
    }
    // The clocks where no frequency driver gives them (cpufreq, read later,
    // takes their place where it does).
    for (auto& [cpu, hertz] : parse_cpuinfo_frequencies(text)) snapshot.cpu_frequencies.push_back({std::to_string(cpu), hertz});
}

}  // namespace

void collect_cpu(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::string path = context.proc("stat");
    ProcStatFigures stat = context.proc_stat();
    bool any = false;
    for (const CpuTickRow& row : stat.cpus) any = any || row.ticks[3].has_value();
    // Every kernel writes a row per processor: a file without one (a FUSE
    // /proc served empty) has lost them, and would pass for an idle machine.
    if (!any) throw CollectionError("Failed to read " + path + ": no cpuN line");
    snapshot.stat.cpus = std::move(stat.cpus);
    read_thermal_throttles(context, snapshot, outcome);
    if (context.options.cpu_info) read_cpu_info(context, snapshot, outcome);
}

}  // namespace system_info_core::linux_source
