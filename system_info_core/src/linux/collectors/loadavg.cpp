// loadavg: the three load averages of <procfs>/loadavg.
#include <cerrno>

#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_loadavg(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    std::string path = context.proc("loadavg");
    auto load = parse_loadavg(detail::read_required_file("", path.c_str()));
    // A file that is there but says nothing sensible is a fault, not a 0.
    if (!load) detail::throw_read_failure(path, EINVAL);
    snapshot.load = *load;
}

}  // namespace system_info_core::linux_source
