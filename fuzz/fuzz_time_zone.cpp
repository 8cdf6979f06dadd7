// The /etc/localtime link target and the /etc/timezone text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/host_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto zone = ls::zone_from_localtime_target(text);
    if (zone) {
        // A zone is the non-empty tail of the target.
        if (zone->empty() || zone->size() > text.size() || text.substr(text.size() - zone->size()) != *zone)
            __builtin_trap();
    }
    auto named = ls::parse_timezone_file(text);
    if (named && (named->empty() || named->find('\n') != std::string::npos)) __builtin_trap();
    return 0;
}
