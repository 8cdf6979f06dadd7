/*
 * Splits, parses, checks and converts byte strings, with no state shared between calls. The number
 * parsers are layered: the exact and the signed one both go through parse_u64_at, which moves the
 * position only on success. UTF-8 checking, lossy replacement and label escaping all step through
 * the text with utf8_sequence, so they agree on which bytes are valid. words_of and trim return
 * views into the caller's text, which must outlive them.
 */
#include "common/text.hpp"

#include "system_info_core/label_text.hpp"

#include <limits>

namespace system_info_core::detail {

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    const char* spaces = " \t\r\n\f\v";
    std::size_t pos = 0;
    while (true) {
        std::size_t start = text.find_first_not_of(spaces, pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(spaces, start);
        // The last word has no white space after it; with the end set to the text size, the next
        // search finds nothing and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

std::string_view trim(std::string_view text) {
    const char* spaces = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(spaces);
    // Blank or empty text leaves here, so the search from the back below is sure to find a byte.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64_exact(std::string_view text) {
    std::size_t pos = 0;
    // parse_u64_at skips leading blanks, so " 5" has to be turned away here for the match to be
    // exact.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    auto value = parse_u64_at(text, pos);
    // For "12kB" the position stops at 2, short of the size, and the whole text is refused.
    if (!value || pos != text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_u64_at(std::string_view text, std::size_t& pos) {
    // Works on a copy, so that a failure leaves the caller's position where it was.
    std::size_t i = pos;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests for overflow before it can happen. With value 1844674407370955161, digit 5 still
        // fits and gives the maximum, while for digit 6 the bound drops to 1844674407370955160 and
        // the number is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    pos = i;
    return value;
}

std::optional<std::int64_t> parse_i64_at(std::string_view text, std::size_t& pos) {
    std::size_t i = pos;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::size_t after_sign = i;
    auto magnitude = parse_u64_at(text, after_sign);
    if (!magnitude) return std::nullopt;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
    // sign.
    if (*magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
    pos = after_sign;
    if (negative) {
        // A magnitude of limit + 1 has no positive int64 counterpart to negate, so the minimum is
        // returned directly.
        return *magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(*magnitude);
    }
    return static_cast<std::int64_t>(*magnitude);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when invalid; on
// an invalid sequence `bad_len` is the length of its maximal subpart (>= 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // numbers.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    bad_len = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    // Bounds of the second byte only. The leads below narrow them: E0 and F0 to shut out overlong
    // forms, ED surrogates, F4 anything above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char b = byte(i + k);
        unsigned char low = k == 1 ? lo : 0x80;
        unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) return 0;
        // Counts the bytes accepted so far: E2 82 41 fails at 41 with a length of 2, so the 41 is
        // then read afresh as a letter.
        bad_len = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad_len;
        std::size_t len = utf8_sequence(text, i, bad_len);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad_len;
        std::size_t len = utf8_sequence(text, i, bad_len);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // One replacement for the maximal valid prefix of the broken
            // sequence (a lone lead or stray continuation byte is one).
            i += bad_len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Puts the high bits in the lead byte and six bits in each byte after it: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace system_info_core::detail

namespace system_info_core {

// An escaped result contains "\x" and an unchanged one does not, so the two cannot be confused.
// The byte FF becomes \xff, while text that already reads \xff becomes \\xff.
std::string label_text(std::string_view bytes) {
    // Valid text without "\x" cannot be the escaped form of anything, so it
    // stays as it is; everything else is escaped whole.
    if (detail::is_valid_utf8(bytes) && bytes.find("\\x") == std::string_view::npos) return std::string(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad_len;
        std::size_t len = detail::utf8_sequence(bytes, i, bad_len);
        if (len == 0) {
            auto b = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
            // Moves on by one byte, not by bad_len, so that each byte of a broken sequence gets
            // its own escape: E2 82 gives \xe2\x82.
            ++i;
        } else {
            if (bytes[i] == '\\') out += '\\';
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace system_info_core
