// edac: the memory controllers' corrected and uncorrected error counts, in
// total and by chip-select row, from /sys/devices/system/edac/mc. Every
// controller and row must give its counts: a missing one is a fault, as the
// node exporter has it. No controller is no figures.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// The entries named `prefix` then a digit (the glob <prefix>[0-9]*), with
// the digits after the prefix.
std::vector<std::pair<std::string, std::string>> numbered(const std::string& dir, const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> names;
    int error = 0;
    if (!list_names(dir, names, error)) {
        if (detail::is_absence(error)) return out;
        detail::throw_read_failure(dir, error);
    }
    for (const std::string& name : names) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t end = prefix.size();
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == prefix.size()) continue;
        out.emplace_back(name, name.substr(prefix.size(), end - prefix.size()));
    }
    return out;
}

double required_count(const std::string& path) {
    int error = 0;
    auto value = read_uint(path, &error);
    if (!value) detail::throw_read_failure(path, error);
    return static_cast<double>(*value);
}

}  // namespace

void collect_edac(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("devices/system/edac/mc");
    for (const auto& [name, controller] : numbered(base, "mc")) {
        const std::string dir = base + "/" + name;
        outcome.figures.push_back({"ce", {{"controller", controller}}, required_count(dir + "/ce_count")});
        outcome.figures.push_back(
            {"csrow_ce", {{"controller", controller}, {"csrow", "unknown"}}, required_count(dir + "/ce_noinfo_count")});
        outcome.figures.push_back({"ue", {{"controller", controller}}, required_count(dir + "/ue_count")});
        outcome.figures.push_back(
            {"csrow_ue", {{"controller", controller}, {"csrow", "unknown"}}, required_count(dir + "/ue_noinfo_count")});
        for (const auto& [row_name, row] : numbered(dir, "csrow")) {
            const std::string row_dir = dir + "/" + row_name;
            outcome.figures.push_back(
                {"csrow_ce", {{"controller", controller}, {"csrow", row}}, required_count(row_dir + "/ce_count")});
            outcome.figures.push_back(
                {"csrow_ue", {{"controller", controller}, {"csrow", row}}, required_count(row_dir + "/ue_count")});
        }
    }
}

}  // namespace system_info_core::linux_source
