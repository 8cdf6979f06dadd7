// nvme: each controller of <sysfs>/class/nvme with its serial, model,
// firmware revision and state (Documentation/ABI/testing/sysfs-class-nvme),
// as the node exporter lists them. A controller missing one of them makes
// the collector find no data, as the exporter does.
#include <cerrno>
#include <string>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

void collect_nvme(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/nvme");
    int error = 0;
    std::vector<std::string> names = detail::sorted_entry_names(base, error);
    if (error == ENOENT) {
        outcome.no_data = true;
        return;
    }
    if (error != 0) detail::throw_read_failure(base, error);
    std::vector<LabelledFigure> figures;
    for (const std::string& name : names) {
        const char* const files[] = {"firmware_rev", "model", "serial", "state"};
        std::string values[4];
        for (int f = 0; f < 4; ++f) {
            std::string path = base + "/" + name + "/" + files[f];
            int status = read_sysfs_text(path, values[f]);
            if (status == ENOENT) {
                outcome.no_data = true;
                return;
            }
            if (status != 0) detail::throw_read_failure(path, status);
        }
        figures.push_back({"info",
                           {{"device", label_text(name)},
                            {"firmware_revision", label_text(values[0])},
                            {"model", label_text(values[1])},
                            {"serial", label_text(values[2])},
                            {"state", label_text(values[3])}},
                           1});
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
