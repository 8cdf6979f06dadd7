// /proc/stat text: the per-processor rows and btime. The text is read twice,
// as the first and the second sample of the load, split at the first NUL.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "linux/cpu_linux.hpp"
#include "linux/host_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t split = text.find('\0');
    std::string_view first = text.substr(0, split);
    std::string_view second = split == std::string_view::npos ? text : text.substr(split + 1);
    auto before = ls::parse_stat_cpu_times(first);
    auto after = ls::parse_stat_cpu_times(second);
    float usage = system_info_core::cpu_rules::usage_percent(before, after);
    if (!(usage >= 0.0f && usage <= 100.0f)) __builtin_trap();
    // btime is printed unsigned; a boot before 1970 (a time namespace) wraps
    // and is read back as negative. Either way the figure is the printed one.
    auto boot = ls::parse_boot_time(text);
    if (boot && text.find(std::to_string(static_cast<std::uint64_t>(*boot))) == std::string_view::npos) {
        __builtin_trap();
    }
    return 0;
}
