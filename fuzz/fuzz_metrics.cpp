// The metrics reader's parsers of /proc text; the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0: {
            auto figures = ls::parse_proc_stat(text);
            for (const auto& row : figures.cpus) {
                if (row.cpu.empty() || !row.ticks[0]) __builtin_trap();
            }
            break;
        }
        case 1:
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
            if (load && (load->one < 0 || load->five < 0 || load->fifteen < 0)) __builtin_trap();
            break;
        }
        case 3:
            for (const auto& device : ls::parse_diskstats(text)) {
                if (device.fields.size() < 11) __builtin_trap();
            }
            break;
        case 4:
            for (const auto& iface : ls::parse_net_dev(text)) {
                if (iface.name.empty()) __builtin_trap();
            }
            break;
        case 5: ls::parse_os_release_fields(text); break;
        default: {
            std::string device(text.substr(0, text.size() / 2));
            std::string chip = ls::hwmon_chip_name(device, std::string(text.substr(text.size() / 2)), "hwmon0");
            for (char c : chip) {
                bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
                if (!ok) __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
