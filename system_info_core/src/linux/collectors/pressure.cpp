// pressure: the stall totals of <procfs>/pressure/{cpu,io,memory}; no data
// on a kernel without them (or booted with psi=0, which refuses the read
// with EOPNOTSUPP).
#include <cerrno>

#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_pressure(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    bool any = false;
    for (const char* resource : {"cpu", "io", "memory"}) {
        std::string path = context.proc(std::string("pressure/") + resource);
        std::string text;
        int error = detail::read_file_status(path, text);
        if (error == 0) {
            any = true;
            for (PressureTotal& total : parse_pressure(text, resource)) snapshot.pressure.push_back(std::move(total));
        } else if (!detail::is_absence(error) && error != EOPNOTSUPP) {
            detail::throw_read_failure(path, error);
        }
    }
    if (!any) outcome.no_data = true;
}

}  // namespace system_info_core::linux_source
