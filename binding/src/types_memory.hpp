/*
 * Holds memory and swap figures between collection and conversion, with from() doing the
 * narrowing.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "frame.hpp"
#include "system_info_core/memory.hpp"

namespace system_info_node::types {

struct MemoryInfo {
    std::uint32_t total = 0;
    std::uint32_t used = 0;
    std::uint32_t free = 0;
    double usage = 0;
    // The swap fields are optional so that having no swap figures stays distinct from figures of
    // 0.
    std::optional<std::uint32_t> swap_total;
    std::optional<std::uint32_t> swap_used;
    std::optional<std::uint32_t> swap_free;
    std::optional<double> swap_usage;

    static MemoryInfo from(system_info_core::MemoryInfo&& collected);
};

Result<napi_value> to_js(napi_env env, MemoryInfo&& info);

}  // namespace system_info_node::types
