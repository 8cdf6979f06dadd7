// The exported functions and the export table. The RegisterExport objects
// below are initialised in the order they are written, which is the order the
// functions are attached to `exports`.
#include <unistd.h>

#include "frame.hpp"
#include "types_disk.hpp"
#include "types_memory.hpp"
#include "types_process.hpp"

namespace system_info_node {

namespace {

namespace core = system_info_core;

napi_value get_disk_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::DiskInfo::from(core::DiskInfo::collect())); });
}

napi_value get_memory_info(napi_env env, napi_callback_info) {
    return run_frame(env, [&] { return types::to_js(env, types::MemoryInfo::from(core::MemoryInfo::collect())); });
}

napi_value process_info_js(napi_env env, std::uint32_t pid) {
    return run_frame(env, [&] { return types::to_js(env, types::ProcessInfo::from(core::ProcessInfo::collect(pid))); });
}

napi_value get_process_info(napi_env env, napi_callback_info info) {
    // The argument is read before anything is sampled.
    Result<std::uint32_t> pid = read_u32_argument(env, info);
    if (!pid) {
        throw_failure(env, pid.failure());
        return nullptr;
    }
    return process_info_js(env, pid.value());
}

napi_value get_current_process_info(napi_env env, napi_callback_info) {
    return process_info_js(env, static_cast<std::uint32_t>(::getpid()));
}

#define SI_EXPORT(js_name, native_name)                                                    \
    Result<napi_value> register_##native_name(napi_env env) {                              \
        return create_function(env, js_name, #native_name, native_name);                  \
    }                                                                                      \
    const RegisterExport registered_##native_name{js_name, register_##native_name}

SI_EXPORT("getDiskInfo", get_disk_info);
SI_EXPORT("getMemoryInfo", get_memory_info);
SI_EXPORT("getProcessInfo", get_process_info);
SI_EXPORT("getCurrentProcessInfo", get_current_process_info);

}  // namespace

}  // namespace system_info_node
