// One-value sysfs files: decimal counters, signed readings, millidegrees and
// hexadecimal ids.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hex.hpp"
#include "common/sysfs_number.hpp"
#include "common/text.hpp"
#include "linux/cpu_linux.hpp"

// Runs one input through the unsigned, signed and millidegree parsers and traps when their answers
// disagree. The hex parse comes last and its result is dropped, so it can only fail by crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace d = system_info_core::detail;
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto unsigned_value = d::parse_sysfs_u64(text);
    auto signed_value = d::parse_sysfs_i64(text);
    // An empty signed result compares unequal to a number, so it traps too. 9223372036854775808 is
    // skipped: it is one above INT64_MAX.
    if (unsigned_value && *unsigned_value <= INT64_MAX && signed_value != static_cast<std::int64_t>(*unsigned_value))
        __builtin_trap();
    // "-0" reads as a signed zero only.
    if (signed_value && d::trim(text)[0] != '-' && unsigned_value != static_cast<std::uint64_t>(*signed_value))
        __builtin_trap();

    auto celsius = ls::parse_millidegrees(text);
    // A temperature must exist exactly when the signed parse succeeds.
    if (celsius.has_value() != signed_value.has_value() || (celsius && !std::isfinite(*celsius))) __builtin_trap();

    d::parse_hex_u64_exact(d::trim(text));
    return 0;
}
