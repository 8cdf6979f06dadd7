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
    ObjectBuilder object(env);
    object.text("hostName", record.host_name);
    object.text("osName", record.os_name).text("osVersion", record.os_version).text("osType", record.os_type);
    object.text("arch", record.arch).text("timeZone", record.time_zone);
    object.date("bootTime", record.boot_time).u32("uptime", record.uptime);
    return object.finish();
}

}  // namespace system_info_node::types
