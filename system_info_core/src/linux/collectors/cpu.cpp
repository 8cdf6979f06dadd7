// cpu: the ticks of each processor in each mode, from <procfs>/stat.
#include "linux/collectors/collectors.hpp"
#include "linux/proc_stat.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::linux_source {

void collect_cpu(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    std::string path = context.proc("stat");
    ProcStatFigures stat = context.proc_stat();
    bool any = false;
    for (const CpuTickRow& row : stat.cpus) any = any || row.ticks[3].has_value();
    // Every kernel writes a row per processor: a file without one (a FUSE
    // /proc served empty) has lost them, and would pass for an idle machine.
    if (!any) throw CollectionError("Failed to read " + path + ": no cpuN line");
    snapshot.stat.cpus = std::move(stat.cpus);
}

}  // namespace system_info_core::linux_source
