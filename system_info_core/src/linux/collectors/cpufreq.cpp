// cpufreq: each processor's current, lowest and highest frequency, as the
// hardware reports it (cpuinfo_*) and as the governor sets it (scaling_*),
// from /sys/devices/system/cpu/cpuN/cpufreq, in hertz. A processor without
// cpufreq is passed over; one whose driver files are cut short is a fault.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

constexpr const char* kFrequencies[][2] = {
    {"cpuinfo_cur_freq", "cur"},     {"cpuinfo_max_freq", "max"},         {"cpuinfo_min_freq", "min"},
    {"scaling_cur_freq", "scaling_cur"}, {"scaling_max_freq", "scaling_max"}, {"scaling_min_freq", "scaling_min"},
};

// Read by the node exporter whether reported or not: their absence is its
// fault, and so ours.
constexpr const char* kRequired[] = {"scaling_available_governors", "scaling_driver", "scaling_governor",
                                     "related_cpus", "scaling_setspeed"};

}  // namespace

void collect_cpufreq(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    // Each processor's clock as the governor sets it, for the OpenTelemetry
    // instruments: in place of cpuinfo's where there is any.
    std::vector<NamedFigure> clocks;
    const std::string base = context.sys("devices/system/cpu");
    std::vector<std::string> names;
    int error = 0;
    if (!list_names(base, names, error)) {
        if (detail::is_absence(error)) return;
        detail::throw_read_failure(base, error);
    }
    for (const std::string& name : names) {
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name[3] < '0' || name[3] > '9') continue;
        const std::string dir = base + "/" + name + "/cpufreq";
        // Often a link to the policy shared by several processors.
        struct stat info {};
        if (::stat(dir.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            detail::throw_read_failure(dir, errno);
        }
        std::vector<LabelledFigure> figures;
        const std::string cpu = name.substr(3);
        for (const auto& [file, key] : kFrequencies) {
            int status = 0;
            auto khz = read_uint(dir + "/" + file, &status);
            if (!khz) {
                if (status == ENOENT || status == EACCES || status == EPERM) continue;
                detail::throw_read_failure(dir + "/" + file, status);
            }
            figures.push_back({key, {{"cpu", cpu}}, static_cast<double>(*khz) * 1000.0});
            if (std::string_view(key) == "scaling_cur" && *khz > 0) clocks.push_back({cpu, static_cast<double>(*khz) * 1000.0});
        }
        for (const char* file : kRequired) {
            int status = 0;
            if (!read_trimmed(dir + "/" + file, &status)) detail::throw_read_failure(dir + "/" + file, status);
        }
        for (auto& f : figures) outcome.figures.push_back(std::move(f));
    }
    if (!clocks.empty()) snapshot.cpu_frequencies = std::move(clocks);
}

}  // namespace system_info_core::linux_source
