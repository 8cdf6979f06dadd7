// rapl: the energy counters of the powercap zones (Intel and AMD RAPL),
// from /sys/class/powercap, in joules. A zone's name "package-0" gives the
// family "package" and index 0; a name without an index ("dram") is
// numbered by how often it came before, as the node exporter numbers it.
// Counters readable only by root (as recent kernels have them) are no data.
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

void collect_rapl(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/powercap");
    std::vector<std::string> names;
    int error = 0;
    if (!list_names(base, names, error)) {
        if (error == ENOENT || error == EACCES || error == EPERM) {
            outcome.no_data = true;
            return;
        }
        detail::throw_read_failure(base, error);
    }
    std::map<std::string, long long> uses;
    auto no_data = [&] {
        outcome.figures.clear();
        outcome.no_data = true;
    };
    for (const std::string& entry : names) {
        const std::string dir = base + "/" + entry;
        std::string raw;
        // Only a zone has a name file; a file that cannot be read is no zone.
        if (detail::read_file_status(dir + "/name", raw, detail::kMaxAttributeBytes) != 0) continue;
        std::string name(detail::trim(raw));
        long long index = uses[name];
        std::size_t dash = name.find('-');
        if (dash != std::string::npos && name.find('-', dash + 1) == std::string::npos) {
            auto number = parse_go_int(name.substr(dash + 1));
            // strconv.Atoi: decimal only.
            if (number && name.substr(dash + 1).find_first_not_of("+-0123456789") == std::string::npos) {
                index = *number;
                name = name.substr(0, dash);
            }
        }
        int status = 0;
        auto range = read_uint(dir + "/max_energy_range_uj", &status);
        if (!range) {
            if (status == ENOENT || status == EACCES || status == EPERM) return no_data();
            detail::throw_read_failure(dir + "/max_energy_range_uj", status);
        }
        uses[name] = index + 1;
        auto energy = read_uint(dir + "/energy_uj", &status);
        if (!energy) {
            if (status == EACCES || status == EPERM) return no_data();
            detail::throw_read_failure(dir + "/energy_uj", status);
        }
        outcome.figures.push_back({label_text(name), {{"index", std::to_string(index)}, {"path", label_text(dir)}},
                                   static_cast<double>(*energy) / 1000000.0});
    }
}

}  // namespace system_info_core::linux_source
