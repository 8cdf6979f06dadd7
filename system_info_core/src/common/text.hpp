// Text helpers shared by the parsers of kernel text and by the record rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The words of `text` split at ASCII white space (spaces, tabs, newlines
// and the rest), empty words dropped, as Go's strings.Fields splits them.
std::vector<std::string_view> words_of(std::string_view text);

// ASCII-only lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` as UTF-8 with every invalid sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the WHATWG / Unicode practice).
std::string utf8_lossy(std::string_view text);

// Appends code point `cp` (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// UTF-16 code units (Windows' wide text) as UTF-8; a lone surrogate becomes
// U+FFFD. `Unit` is any 16-bit code unit type (wchar_t on Windows, char16_t).
template <class Unit>
std::string utf8_from_utf16(const Unit* units, std::size_t count) {
    static_assert(sizeof(Unit) == 2, "UTF-16 code units");
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            std::uint32_t low = static_cast<std::uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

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
