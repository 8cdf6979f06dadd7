// Helpers every record conversion uses.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.hpp"

namespace system_info_node::types {

// Counts wider than 32 bits keep their low 32 bits.
inline std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
inline std::optional<std::uint32_t> low32(const std::optional<std::uint64_t>& value) {
    if (!value) return std::nullopt;
    return low32(*value);
}

// Sizes wider than 32 bits read as the largest 32-bit figure: a size cut to
// its low bits would be a plainly wrong one (2^41 GiB as 0).
inline std::uint32_t saturate32(std::uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

// Single precision widened exactly.
inline std::optional<double> widen(const std::optional<float>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

}  // namespace system_info_node::types
