// /proc/PID/task/TID/children text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "linux/process_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint32_t> ids;
    bool listed = system_info_core::linux_source::parse_children(text, ids);
    // Every id is a positive number, each taking at least one byte and a
    // separator or the end.
    for (std::uint32_t id : ids) {
        if (id == 0) __builtin_trap();
    }
    if (listed && ids.size() > (size + 1) / 2) __builtin_trap();
    return 0;
}
