/*
 * Converts network interfaces, singly or as a list, from core records to JavaScript objects.
 * from() turns raw addresses into text while still in plain C++, and to_js() builds an object for
 * each interface with a nested array of its addresses. The list overloads apply the single-record
 * ones to each element in order.
 */
#include "types_network.hpp"

#include <utility>

#include "types_common.hpp"

namespace system_info_node::types {

NetworkInfo NetworkInfo::from(system_info_core::NetworkInfo&& collected) {
    NetworkInfo info;
    info.name = std::move(collected.name);
    // Taken into a local so the core's address list is released when this returns.
    std::vector<system_info_core::IpNetwork> networks = std::move(collected.ip_networks);
    info.ip_info.reserve(networks.size());
    for (const system_info_core::IpNetwork& network : networks) {
        info.ip_info.push_back({system_info_core::ip_address_text(network), network.prefix_length});
    }
    info.upload = collected.upload;
    info.download = collected.download;
    info.total_upload = collected.total_upload;
    info.total_download = collected.total_download;
    info.mac_addr = system_info_core::mac_address_text(collected.mac);
    return info;
}

std::vector<NetworkInfo> NetworkInfo::from(std::vector<system_info_core::NetworkInfo>&& collected) {
    // Moving the list into a local frees the core records on return; an empty list gives an empty
    // result.
    std::vector<system_info_core::NetworkInfo> records = std::move(collected);
    std::vector<NetworkInfo> infos;
    infos.reserve(records.size());
    for (system_info_core::NetworkInfo& record : records) infos.push_back(from(std::move(record)));
    return infos;
}

Result<napi_value> to_js(napi_env env, IpInfo&& info) {
    return ObjectBuilder(env).text("ipAddress", info.ip_address).u8("netmask", info.netmask).finish();
}

Result<napi_value> to_js(napi_env env, NetworkInfo&& info) {
    ObjectBuilder object(env);
    // An interface without addresses still goes through make_array, with an empty list.
    object.text("name", info.name).value("ipInfo", [&] {
        return make_array(env, std::move(info.ip_info),
                          [](napi_env e, IpInfo&& ip) { return to_js(e, std::move(ip)); });
    });
    object.number("upload", info.upload).number("download", info.download);
    object.number("totalUpload", info.total_upload).number("totalDownload", info.total_download);
    return object.text("macAddr", info.mac_addr).finish();
}

Result<napi_value> to_js(napi_env env, std::vector<NetworkInfo>&& infos) {
    return make_array(env, std::move(infos), [](napi_env e, NetworkInfo&& info) { return to_js(e, std::move(info)); });
}

}  // namespace system_info_node::types
