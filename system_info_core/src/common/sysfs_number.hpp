// One number in a sysfs or procfs attribute file ("42\n", "-5000\n").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/hex.hpp"
#include "common/text.hpp"

namespace system_info_core::detail {

// The whole text, surrounding white space aside, as an unsigned decimal
// number; nothing for anything else or on overflow.
inline std::optional<std::uint64_t> parse_sysfs_u64(std::string_view text) { return parse_u64_exact(trim(text)); }

// A counter as the node exporter's value parser reads one: hexadecimal after
// "0x" (the FC transport's statistics), else decimal; the whole text.
inline std::optional<std::uint64_t> parse_counter_u64(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') return parse_hex_u64_exact(text);
    return parse_u64_exact(text);
}

// The same for an optionally negative number (temperatures, topology ids that
// read -1 on some kernels).
inline std::optional<std::int64_t> parse_sysfs_i64(std::string_view text) {
    std::string_view number = trim(text);
    std::size_t pos = 0;
    auto value = parse_i64_at(number, pos);
    if (!value || pos != number.size()) return std::nullopt;
    return value;
}

}  // namespace system_info_core::detail
