// tcpstat: the TCP sockets of <procfs>/net/tcp and tcp6 counted by state,
// as the node exporter's tcpstat collector (off by default there too: the
// tables list every socket) names them.
#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_tcpstat(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::vector<NamedFigure> counts;
    // Every kernel with IPv4 writes tcp; tcp6 comes with IPv6.
    const std::string tcp = context.proc("net/tcp");
    if (!add_tcp_states(detail::read_required_file("", tcp.c_str()), counts)) throw_malformed(tcp, "not a TCP table");
    const std::string tcp6 = context.proc("net/tcp6");
    if (auto text = optional_file_text(tcp6); text && !add_tcp_states(*text, counts)) {
        throw_malformed(tcp6, "not a TCP table");
    }
    // The kernel's numbers as the exporter names them; a request socket
    // (NEW_SYN_RECV, 12) is one being received.
    static const char* const kNames[] = {nullptr,      "established", "syn_sent", "syn_recv", "fin_wait1",
                                         "fin_wait2",  "time_wait",   "close",    "close_wait", "last_ack",
                                         "listen",     "closing",     "syn_recv"};
    std::vector<std::pair<std::string, double>> named;
    for (const NamedFigure& f : counts) {
        auto number = detail::parse_u64_exact(f.key);
        if (!number || *number == 0 || *number >= sizeof kNames / sizeof kNames[0]) continue;
        std::string name = kNames[*number];
        bool merged = false;
        for (auto& [n, v] : named) {
            if (n == name) {
                v += f.value;
                merged = true;
            }
        }
        if (!merged) named.emplace_back(name, f.value);
    }
    // In the order of the state's name, as the exporter prints them.
    std::sort(named.begin(), named.end());
    for (const auto& [name, value] : named) outcome.figures.push_back({"connection_states", {{"state", name}}, value});
    snapshot.tcp_states = std::move(counts);
}

}  // namespace system_info_core::linux_source
