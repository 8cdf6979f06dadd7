// Text helpers shared by the parsers of kernel text and by the record rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::detail {

std::string_view trim(std::string_view text);

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The whole text as an unsigned decimal number; nothing on any other byte or
// on overflow.
std::optional<std::uint64_t> parse_u64_exact(std::string_view text);

// Reads an unsigned decimal number at `pos` after skipping spaces and tabs,
// advancing `pos` past it. Nothing (and `pos` unchanged) when no digit is there
// or the number overflows.
std::optional<std::uint64_t> parse_u64_at(std::string_view text, std::size_t& pos);

// The same for an optionally negative number.
std::optional<std::int64_t> parse_i64_at(std::string_view text, std::size_t& pos);

// ASCII-only lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` as UTF-8 with every invalid sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the WHATWG / Unicode practice).
std::string utf8_lossy(std::string_view text);

// Calls `fn(line)` for every line of `text` (without the newline).
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        fn(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace system_info_core::detail
