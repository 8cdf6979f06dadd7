// The exported functions and the export table. The RegisterExport objects
// below are initialised in the order they are written, which is the order the
// functions are attached to `exports`.
#include "frame.hpp"
#include "types_all.hpp"

namespace system_info_node {

namespace {

namespace core = system_info_core;

// Collection, conversion to the record type and conversion to JavaScript all run inside the
// lambda, so an exception from any of them is raised within run_frame and not in the bare
// callback.
napi_value get_cpu_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::CpuInfo::from(core::CpuInfo::collect())); });
}

napi_value get_gpu_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] {
        // GpuInfo::from gives an optional record, so this result goes through to_js_or_null, which
        // also takes a reason text.
        return types::to_js_or_null(env, types::GpuInfo::from(core::GpuInfo::collect()), kNullResultReason);
    });
}

napi_value get_disk_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::DiskInfo::from(core::DiskInfo::collect())); });
}

napi_value get_host_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::HostInfo::from(core::HostInfo::collect())); });
}

napi_value get_memory_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::MemoryInfo::from(core::MemoryInfo::collect())); });
}

napi_value get_network_info(napi_env env, napi_callback_info) {
    // all() gives the list of interfaces, while get_current_network calls collect() for a single
    // record.
    return run_frame(env, [&] { return types::to_js(env, types::NetworkInfo::from(core::NetworkInfo::all())); });
}

napi_value get_process_info(napi_env env, napi_callback_info info) {
    // The return type is spelled out because the two returns differ, a Failure and a Result, and a
    // lambda cannot deduce one type from both.
    return run_frame(env, [&]() -> Result<napi_value> {
        // The argument is read before anything is sampled.
        Result<std::uint32_t> pid = read_u32_argument(env, info);
        if (!pid) return pid.failure();
        return types::to_js(env, types::ProcessInfo::from(core::ProcessInfo::collect(pid.value())));
    });
}

napi_value get_all_system_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::AllSystemInfo::collect()); });
}

napi_value get_current_network(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::NetworkInfo::from(core::NetworkInfo::collect())); });
}

napi_value get_current_process_info(napi_env env, napi_callback_info) {
    return run_frame(env,
                     [&] { return types::to_js(env, types::ProcessInfo::from(core::ProcessInfo::collect_current())); });
}

// The same table is expanded in async_exports.cpp against functions of the same names, so a change
// to the table has to fit both files.
SI_EXPORT_TABLE(SI_EXPORT);

}  // namespace

}  // namespace system_info_node
