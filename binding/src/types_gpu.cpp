#include "types_gpu.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

GpuInfo GpuInfo::from(system_info_core::GpuInfo&& collected) {
    GpuInfo info;
    info.model = std::move(collected.model);
    info.memory_total = widen(collected.memory_total);
    info.memory_used = widen(collected.memory_used);
    info.memory_free = widen(collected.memory_free);
    if (collected.usage) info.usage = *collected.usage;
    return info;
}

std::optional<GpuInfo> GpuInfo::from(std::optional<system_info_core::GpuInfo>&& collected) {
    if (!collected) return std::nullopt;
    GpuInfo info = from(std::move(*collected));
    collected.reset();
    return info;
}

Result<napi_value> to_js(napi_env env, GpuInfo&& info) {
    SI_TRY(model, make_string(env, info.model));
    SI_TRY(object, make_object(env, {{"model", model}}));
    SI_TRY_STATUS(set_optional_double(env, object, "memoryTotal", info.memory_total));
    SI_TRY_STATUS(set_optional_double(env, object, "memoryUsed", info.memory_used));
    SI_TRY_STATUS(set_optional_double(env, object, "memoryFree", info.memory_free));
    SI_TRY_STATUS(set_optional_u32(env, object, "usage", info.usage));
    return object;
}

Result<napi_value> to_js_or_null(napi_env env, std::optional<GpuInfo>&& info, const char* null_reason) {
    if (!info) return make_null(env, null_reason);
    GpuInfo present = std::move(*info);
    info.reset();
    return to_js(env, std::move(present));
}

}  // namespace system_info_node::types
