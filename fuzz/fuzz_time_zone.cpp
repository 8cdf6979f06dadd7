// The /etc/localtime link target, the /etc/timezone text and a zone file.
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
    // A zone file's rule is a line of the file itself, between two newlines.
    auto rule = ls::parse_tzif(text);
    if (rule) {
        if (text.substr(0, 4) != "TZif" || rule->find('\n') != std::string::npos) __builtin_trap();
        if (text[4] != '\0' && text.find("\n" + *rule + "\n") == std::string_view::npos) __builtin_trap();
        if (text[4] == '\0' && !rule->empty()) __builtin_trap();
    }
    return 0;
}
