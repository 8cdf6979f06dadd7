#include "types_process.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

ProcessInfo ProcessInfo::from(system_info_core::ProcessInfo&& collected) {
    ProcessInfo info;
    info.pid = collected.pid;
    info.name = std::move(collected.name);
    info.cpu_usage = widen(collected.cpu_usage);
    info.memory_usage = widen(collected.memory_usage);
    info.used_memory = collected.used_memory;
    info.start_time = low32(collected.start_time);
    info.run_time = low32(collected.run_time);
    if (collected.sub_list) {
        std::vector<ProcessInfo> children;
        children.reserve(collected.sub_list->size());
        for (system_info_core::ProcessInfo& child : *collected.sub_list) children.push_back(from(std::move(child)));
        info.sub_list = std::move(children);
    }
    return info;
}

Result<napi_value> to_js(napi_env env, ProcessInfo&& info) {
    SI_TRY(pid, make_u32(env, info.pid));
    SI_TRY(name, make_string(env, info.name));
    SI_TRY(start_time, make_u32(env, info.start_time));
    SI_TRY(run_time, make_u32(env, info.run_time));
    SI_TRY(used_memory, make_double(env, info.used_memory));
    SI_TRY(object, make_object(env, {{"pid", pid},
                                     {"name", name},
                                     {"startTime", start_time},
                                     {"runTime", run_time},
                                     {"usedMemory", used_memory}}));
    if (info.sub_list) {
        SI_TRY(sub_list, make_array(env, std::move(*info.sub_list),
                                    [](napi_env e, ProcessInfo&& child) { return to_js(e, std::move(child)); }));
        SI_TRY_STATUS(set_optional(env, object, "subList", sub_list));
    }
    SI_TRY_STATUS(set_optional_double(env, object, "cpuUsage", info.cpu_usage));
    SI_TRY_STATUS(set_optional_double(env, object, "memoryUsage", info.memory_usage));
    return object;
}

}  // namespace system_info_node::types
