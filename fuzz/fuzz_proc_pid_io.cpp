// /proc/PID/io text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/process_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto io = system_info_core::linux_source::parse_io(text);
    // A counter can only come from a line that names it.
    if (io.read_bytes && text.find("read_bytes") == std::string_view::npos) __builtin_trap();
    if (io.write_bytes && text.find("write_bytes") == std::string_view::npos) __builtin_trap();
    return 0;
}
