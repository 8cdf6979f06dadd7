// os: the fields of <rootfs>/etc/os-release (else <rootfs>/usr/lib/os-release);
// no data on a system with neither.
#include "linux/collectors/collectors.hpp"
#include "linux/host_linux.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

void collect_os(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::string root = context.rootfs("");
    if (root == "/") root.clear();
    std::string text;
    if (!read_os_release_at(root, text)) {
        outcome.no_data = true;
        return;
    }
    snapshot.os_release = parse_os_release_fields(text);
}

}  // namespace system_info_core::linux_source
