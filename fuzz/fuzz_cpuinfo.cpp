// /proc/cpuinfo text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text.hpp"
#include "linux/cpu_linux.hpp"

// Feeds the text to both cpuinfo parsers and traps unless the brand is valid UTF-8 on a single
// line and each frequency is in range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entry = system_info_core::linux_source::parse_cpuinfo(text);
    if (!system_info_core::detail::is_valid_utf8(entry.brand)) __builtin_trap();
    if (entry.brand.find('\n') != std::string::npos) __builtin_trap();
    for (const auto& [cpu, hertz] : system_info_core::linux_source::parse_cpuinfo_frequencies(text)) {
        // The negated test also catches NaN. 2^64 MHz is about 1.845e19 MHz, or 1.845e25 Hz.
        if (!(hertz >= 0) || hertz > 1.9e25) __builtin_trap();  // whole MHz fit 64 bits
    }
    return 0;
}
