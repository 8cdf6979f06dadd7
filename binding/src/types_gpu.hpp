#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame.hpp"
#include "system_info_core/gpu.hpp"

namespace system_info_node::types {

struct GpuInfo {
    std::string model;
    std::optional<double> memory_total;
    // Optional in the JavaScript type; no reader on this platform gives them,
    // so from() leaves them out.
    std::optional<double> memory_used;
    std::optional<double> memory_free;
    std::optional<std::uint32_t> usage;

    static GpuInfo from(system_info_core::GpuInfo&& collected);
    // No adapter stays no adapter.
    static std::optional<GpuInfo> from(std::optional<system_info_core::GpuInfo>&& collected);
};

Result<napi_value> to_js(napi_env env, GpuInfo&& info);

// The adapter's object, or null (made with `null_reason` as its failure) when
// there is none.
Result<napi_value> to_js_or_null(napi_env env, std::optional<GpuInfo>&& info, const char* null_reason);

}  // namespace system_info_node::types
