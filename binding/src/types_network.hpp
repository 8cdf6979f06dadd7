/*
 * Declares the interface records passed from the core to JavaScript, each owning its list of
 * addresses, with conversions for one interface or for many.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.hpp"
#include "system_info_core/network.hpp"

namespace system_info_node::types {

struct IpInfo {
    std::string ip_address;
    std::uint8_t netmask = 0;  // a prefix length in bits, not a dotted mask
};

struct NetworkInfo {
    std::string name;
    std::vector<IpInfo> ip_info;
    // The four traffic figures are copied from the core record without scaling.
    double upload = 0;
    double download = 0;
    double total_upload = 0;
    double total_download = 0;
    std::string mac_addr;

    static NetworkInfo from(system_info_core::NetworkInfo&& collected);
    // Keeps the order and number of the collected interfaces, and consumes the input.
    static std::vector<NetworkInfo> from(std::vector<system_info_core::NetworkInfo>&& collected);
};

Result<napi_value> to_js(napi_env env, IpInfo&& info);
Result<napi_value> to_js(napi_env env, NetworkInfo&& info);
Result<napi_value> to_js(napi_env env, std::vector<NetworkInfo>&& infos);

}  // namespace system_info_node::types
