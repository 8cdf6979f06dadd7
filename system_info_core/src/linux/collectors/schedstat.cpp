// schedstat: each processor's run time, wait time and time slices from
// /proc/schedstat (nanoseconds since CFS, whatever older documentation says).
#include <regex>
#include <string>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_schedstat(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string path = context.proc("schedstat");
    std::string text;
    int status = detail::read_file_status(path, text);
    if (status != 0) {
        if (detail::is_absence(status)) {
            outcome.no_data = true;
            return;
        }
        detail::throw_read_failure(path, status);
    }
    // A processor line: "cpuN" and nine numbers; the seventh to ninth are
    // the ones reported. The pattern is the node exporter's, found anywhere
    // in the line; a number too large for 64 bits drops that line.
    static const std::regex line_pattern(
        "cpu(\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+)");
    detail::for_each_line(text, [&](std::string_view line) {
        std::match_results<std::string_view::const_iterator> match;
        if (!std::regex_search(line.begin(), line.end(), match, line_pattern)) return;
        auto number = [&](int i) {
            return detail::parse_u64_exact(std::string_view(&*match[i].first, static_cast<std::size_t>(match[i].length())));
        };
        auto running = number(8), waiting = number(9), slices = number(10);
        if (!running || !waiting || !slices) return;
        std::string cpu = match[1].str();
        outcome.figures.push_back({"running", {{"cpu", cpu}}, static_cast<double>(*running) / 1e9});
        outcome.figures.push_back({"waiting", {{"cpu", cpu}}, static_cast<double>(*waiting) / 1e9});
        outcome.figures.push_back({"timeslices", {{"cpu", cpu}}, static_cast<double>(*slices)});
    });
}

}  // namespace system_info_core::linux_source
