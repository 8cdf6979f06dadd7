/*
 * Converts the graphics adapter record, both when one is certain to exist and when it may be
 * absent. The optional overloads deal with absence first, then delegate to the plain ones.
 */
#include "types_gpu.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

GpuInfo GpuInfo::from(system_info_core::GpuInfo&& collected) {
    GpuInfo info;
    info.model = std::move(collected.model);
    info.memory_total = widen(collected.memory_total);
    return info;
}

std::optional<GpuInfo> GpuInfo::from(std::optional<system_info_core::GpuInfo>&& collected) {
    if (!collected) return std::nullopt;
    GpuInfo info = from(std::move(*collected));
    // A moved-from optional still counts as holding a value, so the reset is what leaves the
    // caller's copy empty.
    collected.reset();
    return info;
}

Result<napi_value> to_js(napi_env env, GpuInfo&& info) {
    ObjectBuilder object(env);
    object.text("model", info.model).optional_number("memoryTotal", info.memory_total);
    object.optional_number("memoryUsed", info.memory_used).optional_number("memoryFree", info.memory_free);
    return object.optional_u32("usage", info.usage).finish();
}

Result<napi_value> to_js_or_null(napi_env env, std::optional<GpuInfo>&& info, const char* null_reason) {
    if (!info) return make_null(env, null_reason);
    GpuInfo present = std::move(*info);
    info.reset();
    return to_js(env, std::move(present));
}

}  // namespace system_info_node::types
