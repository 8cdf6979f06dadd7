#include "types_memory.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

MemoryInfo MemoryInfo::from(system_info_core::MemoryInfo&& collected) {
    MemoryInfo info;
    info.total = low32(collected.total);
    info.used = low32(collected.used);
    info.free = low32(collected.free);
    info.usage = collected.usage;
    info.swap_total = low32(collected.swap_total);
    info.swap_used = low32(collected.swap_used);
    info.swap_free = low32(collected.swap_free);
    info.swap_usage = widen(collected.swap_usage);
    return info;
}

Result<napi_value> to_js(napi_env env, MemoryInfo&& info) {
    SI_TRY(total, make_u32(env, info.total));
    SI_TRY(usage, make_double(env, info.usage));
    SI_TRY(used, make_u32(env, info.used));
    SI_TRY(free, make_u32(env, info.free));
    SI_TRY(object, make_object(env, {{"total", total}, {"usage", usage}, {"used", used}, {"free", free}}));
    SI_TRY_STATUS(set_optional_u32(env, object, "swapTotal", info.swap_total));
    SI_TRY_STATUS(set_optional_u32(env, object, "swapUsed", info.swap_used));
    SI_TRY_STATUS(set_optional_u32(env, object, "swapFree", info.swap_free));
    SI_TRY_STATUS(set_optional_double(env, object, "swapUsage", info.swap_usage));
    return object;
}

}  // namespace system_info_node::types
