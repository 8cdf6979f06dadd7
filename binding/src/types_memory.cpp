/*
 * Narrows the core's memory figures to 32 bits and writes them as one JavaScript object.
 */
#include "types_memory.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

// These counts wrap, unlike the disk sizes: 4,294,967,301 reads as 5. For swap, low32() and
// widen() pick their optional overloads, so absent figures stay absent.
MemoryInfo MemoryInfo::from(system_info_core::MemoryInfo&& collected) {
    const system_info_core::MemoryInfo& c = collected;
    return {low32(c.total),      low32(c.used),      low32(c.free),      c.usage,
            low32(c.swap_total), low32(c.swap_used), low32(c.swap_free), widen(c.swap_usage)};
}

Result<napi_value> to_js(napi_env env, MemoryInfo&& info) {
    ObjectBuilder object(env);
    object.u32("total", info.total).number("usage", info.usage).u32("used", info.used).u32("free", info.free);
    // Swap: all four or none.
    object.optional_u32("swapTotal", info.swap_total).optional_u32("swapUsed", info.swap_used);
    object.optional_u32("swapFree", info.swap_free).optional_number("swapUsage", info.swap_usage);
    return object.finish();
}

}  // namespace system_info_node::types
