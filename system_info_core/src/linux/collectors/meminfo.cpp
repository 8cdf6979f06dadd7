// meminfo: every field of <procfs>/meminfo.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

// The outcome parameter is left unnamed because nothing is reported through it: the parsed fields
// replace snapshot.memory whole, and no data is never signalled here.
void collect_meminfo(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    snapshot.memory = parse_meminfo_fields(detail::read_required_file("", context.proc("meminfo").c_str()));
}

}  // namespace system_info_core::linux_source
