// Hexadecimal numbers as sysfs writes them ("0x030000").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace system_info_core::detail {

// The whole text as an unsigned hexadecimal number, with or without a "0x"
// prefix, either case; nothing on any other byte, on no digits or on overflow.
inline std::optional<std::uint64_t> parse_hex_u64_exact(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value >> 60 != 0) return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace system_info_core::detail
