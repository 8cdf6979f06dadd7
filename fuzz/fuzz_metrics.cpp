// The metrics reader's parsers of /proc text; the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;

// Runs one parser per input on the bytes that follow the selector and traps when a result breaks a
// rule its users may count on, such as a row without a name. Case 4 takes a further byte to choose
// among the smaller tables. Parsers whose result is dropped are run only to show that they end
// without a crash or an exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder maps every byte to a case: 9 gives 2, the load averages, and 6 or 13 reach the
    // default.
    switch (data[0] % 7) {
        case 0: {
            auto figures = ls::parse_proc_stat(text);
            for (const auto& row : figures.cpus) {
                if (row.cpu.empty() || !row.ticks[0]) __builtin_trap();
            }
            break;
        }
        case 1:
            // Only this parser's CollectionError is an accepted outcome; an exception from another
            // case would leave the function and end the run as a crash.
            try {
                for (const auto& field : ls::parse_meminfo_fields(text)) {
                    if (field.key.empty()) __builtin_trap();
                }
            } catch (const system_info_core::CollectionError&) {
                // A text without a line every kernel writes.
            }
            break;
        case 2: {
            auto load = ls::parse_loadavg(text);
            // An empty result is accepted; only a parsed line with a negative average is not.
            if (load && (load->one < 0 || load->five < 0 || load->fifteen < 0)) __builtin_trap();
            break;
        }
        case 3:
            for (const auto& device : ls::parse_diskstats(text)) {
                if (device.fields.size() < 11) __builtin_trap();
            }
            break;
        case 4: {
            // The kernel tables of the network stack and the rest, by the
            // second byte.
            if (text.empty()) break;
            std::string_view rest = text.substr(1);
            // Nine outcomes for eight labels: a remainder of 8, as from byte 17, goes to the
            // default. The cast keeps bytes above 127 from giving a negative remainder.
            switch (static_cast<unsigned char>(text[0]) % 9) {
                case 0:
                    for (const auto& f : ls::parse_protocol_table(rest)) {
                        if (f.protocol.empty() || f.key.empty()) __builtin_trap();
                    }
                    break;
                case 1:
                    for (const auto& f : ls::parse_snmp6(rest)) {
                        if (f.protocol.empty() || f.key.empty()) __builtin_trap();
                    }
                    break;
                case 2: ls::parse_sockstat(rest); break;
                case 3: ls::parse_named_figures(rest); break;
                case 4: ls::parse_pressure(rest, "cpu"); break;
                case 5: ls::parse_softnet(rest); break;
                case 6:
                    for (const auto& c : ls::parse_arp(rest)) {
                        if (c.count == 0) __builtin_trap();
                    }
                    break;
                case 7: ls::parse_udp_queues(rest, "v4"); break;
                default: {
                    ls::parse_conntrack_stat(rest);
                    ls::parse_udev_properties(rest);
                    std::vector<system_info_core::NamedFigure> states;
                    // The list starts empty, so a refused text must leave it empty: no partial
                    // counts may be added before the refusal.
                    if (!ls::add_tcp_states(rest, states) && !states.empty()) __builtin_trap();
                    for (const auto& s : states) {
                        // A state is listed only if at least one socket was counted in it.
                        if (s.key.empty() || s.value < 1) __builtin_trap();
                    }
                    break;
                }
            }
            break;
        }
        case 5: ls::parse_os_release_fields(text); break;
        default: {
            // The first half is the device and the second the name: 5 bytes split into 2 and 3.
            std::string device(text.substr(0, text.size() / 2));
            std::string chip = ls::hwmon_chip_name(device, std::string(text.substr(text.size() / 2)), "hwmon0");
            for (char c : chip) {
                // Whatever bytes come in, the chip name may hold only lower-case letters, digits,
                // colons and underscores.
                bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
                if (!ok) __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
