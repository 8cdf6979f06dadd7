// The shared text helpers every parser leans on: numbers, UTF-8, hex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hex.hpp"
#include "common/text.hpp"
#include "system_info_core/label_text.hpp"

namespace {

// The inverse of label_text's escaped form: it must give the input back, so
// that no two inputs meet in one label value.
std::string unescape_label(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '\\') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            if (i + 3 >= label.size() || label[i + 1] != 'x') __builtin_trap();
            out += static_cast<char>(std::stoi(std::string(label.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace d = system_info_core::detail;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string fixed = d::utf8_lossy(text);
    if (!d::is_valid_utf8(fixed)) __builtin_trap();
    if (d::is_valid_utf8(text) && fixed != text) __builtin_trap();
    std::string label = system_info_core::label_text(text);
    if (!d::is_valid_utf8(label)) __builtin_trap();
    if (label != text && unescape_label(label) != text) __builtin_trap();
    d::parse_u64_exact(text);
    d::parse_hex_u64_exact(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t before = pos;
        if (!d::parse_i64_at(text, pos) && !d::parse_u64_at(text, pos)) ++pos;
        if (pos <= before) __builtin_trap();
    }
    d::trim(text);
    if (d::ascii_lower(text).size() != text.size()) __builtin_trap();
    return 0;
}
