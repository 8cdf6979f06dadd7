#include "types_host.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

HostInfo HostInfo::from(system_info_core::HostInfo&& collected) {
    HostInfo info;
    info.host_name = std::move(collected.host_name);
    info.os_name = std::move(collected.os_name);
    info.os_version = std::move(collected.os_version);
    info.os_type = std::move(collected.os_type);
    info.arch = std::move(collected.arch);
    info.time_zone = std::move(collected.time_zone);
    info.boot_time = collected.boot_time;
    info.uptime = low32(collected.uptime);
    return info;
}

Result<napi_value> to_js(napi_env env, HostInfo&& info) {
    HostInfo record = std::move(info);
    SI_TRY(host_name, make_string(env, record.host_name));
    SI_TRY(os_name, make_string(env, record.os_name));
    SI_TRY(os_version, make_string(env, record.os_version));
    SI_TRY(os_type, make_string(env, record.os_type));
    SI_TRY(arch, make_string(env, record.arch));
    SI_TRY(time_zone, make_string(env, record.time_zone));
    SI_TRY(boot_time, make_date(env, record.boot_time));
    SI_TRY(uptime, make_u32(env, record.uptime));
    return make_object(env, {{"hostName", host_name},
                             {"osName", os_name},
                             {"osVersion", os_version},
                             {"osType", os_type},
                             {"arch", arch},
                             {"timeZone", time_zone},
                             {"bootTime", boot_time},
                             {"uptime", uptime}});
}

}  // namespace system_info_node::types
