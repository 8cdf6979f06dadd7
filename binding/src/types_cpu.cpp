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
    SI_TRY(model_name, make_string(env, record.model_name));
    SI_TRY(physical_cores, make_u32(env, record.physical_cores));
    SI_TRY(logical_cores, make_u32(env, record.logical_cores));
    SI_TRY(frequency, make_double(env, record.frequency));
    SI_TRY(object, make_object(env, {{"modelName", model_name},
                                     {"physicalCores", physical_cores},
                                     {"logicalCores", logical_cores},
                                     {"frequency", frequency}}));
    SI_TRY_STATUS(set_optional_double(env, object, "usage", record.usage));
    SI_TRY_STATUS(set_optional_double(env, object, "temperature", record.temperature));
    return object;
}

}  // namespace system_info_node::types
