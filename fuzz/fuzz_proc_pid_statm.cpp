// /proc/PID/statm text; the first byte picks the page size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/process_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint64_t page_bytes = std::uint64_t{1} << (data[0] % 40);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto statm = system_info_core::linux_source::parse_statm(text, page_bytes);
    if (statm.resident_bytes && *statm.resident_bytes % page_bytes != 0) __builtin_trap();
    // No resident figure without the size before it.
    if (statm.resident_bytes && !statm.size_pages) __builtin_trap();
    return 0;
}
