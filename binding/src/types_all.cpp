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

Result<napi_value> to_js(napi_env env, AllSystemInfo&& info) {
    SI_TRY(host, to_js(env, std::move(info.host)));
    SI_TRY(cpu, to_js(env, std::move(info.cpu)));
    SI_TRY(memory, to_js(env, std::move(info.memory)));
    SI_TRY(disk, to_js(env, std::move(info.disk)));
    SI_TRY(networks, to_js(env, std::move(info.networks)));
    SI_TRY(current_network, to_js(env, std::move(info.current_network)));
    SI_TRY(current_process, to_js(env, std::move(info.current_process)));
    SI_TRY(gpu, to_js_or_null(env, std::move(info.gpu), kNullPropertyReason));
    return make_object(env, {{"host", host},
                             {"cpu", cpu},
                             {"memory", memory},
                             {"disk", disk},
                             {"networks", networks},
                             {"currentNetwork", current_network},
                             {"currentProcess", current_process},
                             {"gpu", gpu}});
}

}  // namespace system_info_node::types
