// os-release text (shell-style quoting).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/host_linux.hpp"

// Traps if a version is found that is empty, spans lines or is longer than the text, since
// removing quotes and escapes can only shorten it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = system_info_core::linux_source::parse_os_release_version(text);
    if (version && (version->empty() || version->find('\n') != std::string::npos)) __builtin_trap();
    if (version && version->size() > text.size()) __builtin_trap();
    return 0;
}
