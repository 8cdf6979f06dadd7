#include "types_cpu.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

CpuInfo CpuInfo::from(system_info_core::CpuInfo&& collected) {
    CpuInfo info;
    info.model_name = std::move(collected.model_name);
    info.physical_cores = collected.physical_cores;
    info.logical_cores = collected.logical_cores;
    info.frequency = collected.frequency;
    info.usage = widen(collected.usage);
    info.temperature = widen(collected.temperature);
    return info;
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
