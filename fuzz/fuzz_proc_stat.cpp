// /proc/stat text: the whole record, the per-processor view and btime. The
// text is read twice, as the first and the second sample of the load, split
// at the first NUL.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "linux/cpu_linux.hpp"
#include "linux/proc_stat.hpp"

namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t split = text.find('\0');
    std::string_view first = text.substr(0, split);
    std::string_view second = split == std::string_view::npos ? text : text.substr(split + 1);
    auto stat = ls::parse_proc_stat(first);
    auto before = ls::cpu_times(stat);
    auto after = ls::cpu_times(ls::parse_proc_stat(second));
    float usage = system_info_core::cpu_rules::usage_percent(before, after);
    if (!(usage >= 0.0f && usage <= 100.0f)) __builtin_trap();

    // Every row is a "cpuN" line of the text with its first number; its ticks
    // end at the first one missing. The processor view keeps a subset, in
    // the same order.
    std::size_t kept = 0;
    for (const auto& row : stat.cpus) {
        if (!all_digits(row.cpu) || !row.ticks[0]) __builtin_trap();
        if (first.find("cpu" + row.cpu) == std::string_view::npos) __builtin_trap();
        bool ended = false;
        for (const auto& tick : row.ticks) {
            if (ended && tick) __builtin_trap();
            ended = ended || !tick;
        }
        if (kept < before.size() && before[kept].cpu_id == std::stoull(row.cpu)) {
            ++kept;
        }
    }
    if (kept != before.size()) __builtin_trap();

    // btime is printed unsigned; a boot before 1970 (a time namespace) wraps
    // and is read back as negative. Either way the figure is the printed one.
    auto boot = ls::boot_time_seconds(ls::parse_proc_stat(text));
    if (boot && text.find("btime") == std::string_view::npos) __builtin_trap();
    if (boot && text.find(std::to_string(static_cast<std::uint64_t>(*boot))) == std::string_view::npos) {
        __builtin_trap();
    }
    return 0;
}
