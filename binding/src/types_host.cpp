/*
 * Moves the host's texts out of the core record, narrows the uptime, and writes the result as one
 * JavaScript object.
 */
#include "types_host.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

// The uptime wraps instead of stopping at the maximum: 4,294,967,306 seconds reads as 10.
// Initialisers follow the member order.
HostInfo HostInfo::from(system_info_core::HostInfo&& collected) {
    system_info_core::HostInfo& c = collected;
    return {
        std::move(c.host_name), std::move(c.os_name), std::move(c.os_version), std::move(c.os_type), std::move(c.arch),
        std::move(c.time_zone), c.boot_time,          low32(c.uptime)};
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
