#include "types_disk.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

DiskDetail DiskDetail::from(system_info_core::DiskDetail&& collected) {
    DiskDetail disk;
    disk.name = std::move(collected.name);
    disk.mount = std::move(collected.mount);
    disk.usage = collected.usage;
    disk.total_space = low32(collected.total_space);
    disk.used_space = low32(collected.used_space);
    disk.free_space = low32(collected.free_space);
    return disk;
}

DiskInfo DiskInfo::from(system_info_core::DiskInfo&& collected) {
    DiskInfo info;
    info.disks.reserve(collected.disks.size());
    for (system_info_core::DiskDetail& disk : collected.disks) info.disks.push_back(DiskDetail::from(std::move(disk)));
    info.total_usage = collected.total_usage;
    info.read_speed = collected.read_speed;
    info.write_speed = collected.write_speed;
    info.total_space = low32(collected.total_space);
    info.total_used_space = low32(collected.total_used_space);
    info.total_free_space = low32(collected.total_free_space);
    return info;
}

Result<napi_value> to_js(napi_env env, DiskDetail&& disk) {
    ObjectBuilder object(env);
    object.text("name", disk.name).text("mount", disk.mount);
    object.u32("totalSpace", disk.total_space).u32("usedSpace", disk.used_space).u32("freeSpace", disk.free_space);
    return object.number("usage", disk.usage).finish();
}

Result<napi_value> to_js(napi_env env, DiskInfo&& info) {
    ObjectBuilder object(env);
    object.u32("totalSpace", info.total_space).u32("totalUsedSpace", info.total_used_space);
    object.u32("totalFreeSpace", info.total_free_space).number("totalUsage", info.total_usage);
    object.number("readSpeed", info.read_speed).number("writeSpeed", info.write_speed);
    object.value("disks", [&] {
        return make_array(env, std::move(info.disks),
                          [](napi_env e, DiskDetail&& disk) { return to_js(e, std::move(disk)); });
    });
    return object.finish();
}

}  // namespace system_info_node::types
