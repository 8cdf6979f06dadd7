// The storage collectors' parsers: /proc/mdstat, an XFS statistics file, a
// mounts table, bcache's human figures. The first byte picks the parser; the
// rest is its text. A parse may fail with CollectionError, never otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "linux/collectors/collectors.hpp"
#include "system_info_core/collection_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 4) {
            case 0:
                for (const auto& md : ls::parse_mdstat(text)) {
                    if (md.name.empty()) __builtin_trap();
                }
                break;
            case 1:
                for (const auto& [label, counts] : ls::parse_xfs_stats(text)) {
                    if (label == "rw" && counts.size() != 2) __builtin_trap();
                }
                break;
            case 2:
                for (const auto& mount : ls::parse_filesystem_mounts(text, "/host")) {
                    if (mount.mount_point.empty() || mount.device.empty()) __builtin_trap();
                }
                break;
            default: {
                auto value = ls::parse_bcache_figure(text);
                if (value && !(*value >= 0)) __builtin_trap();
                break;
            }
        }
    } catch (const system_info_core::CollectionError&) {}
    return 0;
}
