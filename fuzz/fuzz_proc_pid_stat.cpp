// /proc/PID/stat text: a name in parentheses that may itself hold ") (".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/process_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto fields = system_info_core::linux_source::parse_stat(text);
    if (fields) {
        // The name lies between the first '(' and the last ')'.
        std::size_t open = text.find('(');
        std::size_t close = text.rfind(')');
        if (fields->comm != text.substr(open + 1, close - open - 1)) __builtin_trap();
    }
    return 0;
}
