/*
 * Gathers every record in one pass and turns the set into a single JavaScript object. collect()
 * feeds each core collector's result straight into the matching from(), so the figures are plain
 * C++ values by the time to_js() runs. to_js() then uses up the struct member by member, leaving
 * each nested record to the overload for its type.
 */
#include "types_all.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

namespace core = system_info_core;

AllSystemInfo AllSystemInfo::collect() {
    // The elements of a braced initialiser are evaluated in order, which is
    // the order the collectors must run in.
    return AllSystemInfo{
        HostInfo::from(core::HostInfo::collect()),
        CpuInfo::from(core::CpuInfo::collect()),
        MemoryInfo::from(core::MemoryInfo::collect()),
        DiskInfo::from(core::DiskInfo::collect()),
        NetworkInfo::from(core::NetworkInfo::all()),
        NetworkInfo::from(core::NetworkInfo::collect()),
        ProcessInfo::from(core::ProcessInfo::collect_current()),
        GpuInfo::from(core::GpuInfo::collect()),
    };
}

// The lambdas hold info by reference and each moves out a different member, so info is spent once
// this returns.
Result<napi_value> to_js(napi_env env, AllSystemInfo&& info) {
    return ObjectBuilder(env)
        .value("host", [&] { return to_js(env, std::move(info.host)); })
        .value("cpu", [&] { return to_js(env, std::move(info.cpu)); })
        .value("memory", [&] { return to_js(env, std::move(info.memory)); })
        .value("disk", [&] { return to_js(env, std::move(info.disk)); })
        .value("networks", [&] { return to_js(env, std::move(info.networks)); })
        .value("currentNetwork", [&] { return to_js(env, std::move(info.current_network)); })
        .value("currentProcess", [&] { return to_js(env, std::move(info.current_process)); })
        .value("gpu", [&] { return to_js_or_null(env, std::move(info.gpu), kNullPropertyReason); })
        .finish();
}

}  // namespace system_info_node::types
