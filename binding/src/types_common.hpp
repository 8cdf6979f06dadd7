// Helpers every record conversion uses.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.hpp"

// Makes a value into `name`, or returns its failure from the enclosing
// function. For conversions not yet built on ObjectBuilder.
#define SI_TRY(name, expression)                                   \
    auto name##_result = (expression);                             \
    if (!name##_result) return std::move(name##_result.failure()); \
    auto name = name##_result.value()

#define SI_TRY_STATUS(expression)                                \
    do {                                                         \
        auto si_status_ = (expression);                          \
        if (!si_status_) return std::move(si_status_.failure()); \
    } while (false)

namespace system_info_node::types {

// Counts wider than 32 bits keep their low 32 bits.
inline std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
inline std::optional<std::uint32_t> low32(const std::optional<std::uint64_t>& value) {
    if (!value) return std::nullopt;
    return low32(*value);
}

// Single precision widened exactly.
inline std::optional<double> widen(const std::optional<float>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

// One optional property: nothing at all when absent. For conversions not yet
// built on ObjectBuilder (its optional_u32 and optional_number do this).
inline Status set_optional_double(napi_env env, napi_value object, const char* name,
                                  const std::optional<double>& value) {
    if (!value) return Ok{};
    Result<napi_value> made = make_double(env, *value);
    if (!made) return made.failure();
    return set_optional(env, object, name, made.value());
}

}  // namespace system_info_node::types
