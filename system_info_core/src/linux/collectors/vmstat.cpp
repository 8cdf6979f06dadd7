// vmstat: the node exporter's default fields of <procfs>/vmstat.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

// Parses the whole required file into named figures, then moves those that kept_vmstat_field
// accepts onto the end of the snapshot's list, in the order parsed.
void collect_vmstat(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    for (NamedFigure& figure : parse_named_figures(detail::read_required_file("", context.proc("vmstat").c_str()))) {
        if (kept_vmstat_field(figure.key)) snapshot.vmstat.push_back(std::move(figure));
    }
}

}  // namespace system_info_core::linux_source
