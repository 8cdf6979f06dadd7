/*
 * Takes over the core's processor record, widening its optional single-precision readings, and
 * writes it out as one JavaScript object.
 */
#include "types_cpu.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

// The braces fill members by position, so this list must follow the declaration order in the
// struct. widen() keeps an absent reading absent.
CpuInfo CpuInfo::from(system_info_core::CpuInfo&& collected) {
    return {std::move(collected.model_name), collected.physical_cores,    collected.logical_cores, collected.frequency,
            widen(collected.usage),          widen(collected.temperature)};
}

Result<napi_value> to_js(napi_env env, CpuInfo&& info) {
    CpuInfo record = std::move(info);
    ObjectBuilder object(env);
    object.text("modelName", record.model_name);
    object.u32("physicalCores", record.physical_cores).u32("logicalCores", record.logical_cores);
    object.number("frequency", record.frequency);
    object.optional_number("usage", record.usage).optional_number("temperature", record.temperature);
    return object.finish();
}

}  // namespace system_info_node::types
