// stat: boot time, context switches, forks, interrupts and the running and
// blocked processes of <procfs>/stat.
#include "linux/collectors/collectors.hpp"
#include "linux/proc_stat.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_stat(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    ProcStatFigures stat = context.proc_stat();
    // A file cut before btime (a FUSE /proc): the same second from this
    // machine's clocks, printed as the kernel prints it; another machine's
    // tree has no boot time of ours.
    if (!stat.boot_time_seconds && context.default_procfs()) {
        if (auto boot = clock_boot_time_seconds()) stat.boot_time_seconds = static_cast<std::uint64_t>(*boot);
    }
    // The processor rows are the cpu collector's.
    stat.cpus = std::move(snapshot.stat.cpus);
    snapshot.stat = std::move(stat);
}

}  // namespace system_info_core::linux_source
