/*
 * Holds the host's identity, boot time and uptime between collection and conversion to JavaScript.
 */
#pragma once

#include <cstdint>
#include <string>

#include "frame.hpp"
#include "system_info_core/host.hpp"

namespace system_info_node::types {

struct HostInfo {
    std::string host_name;
    std::string os_name;
    std::string os_version;
    std::string os_type;
    std::string arch;
    std::string time_zone;
    // Kept in the core's own type, since to_js() hands it unchanged to the builder's date().
    system_info_core::UtcDateTime boot_time;
    std::uint32_t uptime = 0;  // seconds, low 32 bits

    static HostInfo from(system_info_core::HostInfo&& collected);
};

Result<napi_value> to_js(napi_env env, HostInfo&& info);

}  // namespace system_info_node::types
