// bonding: each bonding master's configured slaves and those whose MII
// status is up, from /sys/class/net. A master, slave list or slave status
// that is not there means no bonding data at all, as the node exporter
// counts it (a bond torn down while it is read).
#include <string>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

void collect_bonding(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/net");
    auto masters = read_trimmed(base + "/bonding_masters");
    if (!masters) {
        outcome.no_data = true;
        return;
    }
    for (std::string_view master : detail::words_of(*masters)) {
        const std::string dir = base + "/" + std::string(master);
        auto slaves = read_trimmed(dir + "/bonding/slaves");
        if (!slaves) {
            outcome.figures.clear();
            outcome.no_data = true;
            return;
        }
        double configured = 0, active = 0;
        for (std::string_view slave : detail::words_of(*slaves)) {
            // Older kernels name the link slave_<name> rather than lower_<name>.
            auto state = read_trimmed(dir + "/lower_" + std::string(slave) + "/bonding_slave/mii_status");
            if (!state) state = read_trimmed(dir + "/slave_" + std::string(slave) + "/bonding_slave/mii_status");
            if (!state) {
                outcome.figures.clear();
                outcome.no_data = true;
                return;
            }
            configured += 1;
            if (*state == "up") active += 1;
        }
        std::string label = label_text(master);
        outcome.figures.push_back({"slaves", {{"master", label}}, configured});
        outcome.figures.push_back({"active", {{"master", label}}, active});
    }
}

}  // namespace system_info_core::linux_source
