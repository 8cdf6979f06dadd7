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
    SI_TRY(name, make_string(env, disk.name));
    SI_TRY(mount, make_string(env, disk.mount));
    SI_TRY(total_space, make_u32(env, disk.total_space));
    SI_TRY(used_space, make_u32(env, disk.used_space));
    SI_TRY(free_space, make_u32(env, disk.free_space));
    SI_TRY(usage, make_double(env, disk.usage));
    return make_object(env, {{"name", name},
                             {"mount", mount},
                             {"totalSpace", total_space},
                             {"usedSpace", used_space},
                             {"freeSpace", free_space},
                             {"usage", usage}});
}

Result<napi_value> to_js(napi_env env, DiskInfo&& info) {
    SI_TRY(total_space, make_u32(env, info.total_space));
    SI_TRY(total_used_space, make_u32(env, info.total_used_space));
    SI_TRY(total_free_space, make_u32(env, info.total_free_space));
    SI_TRY(total_usage, make_double(env, info.total_usage));
    SI_TRY(read_speed, make_double(env, info.read_speed));
    SI_TRY(write_speed, make_double(env, info.write_speed));
    SI_TRY(disks, make_array(env, std::move(info.disks),
                             [](napi_env e, DiskDetail&& disk) { return to_js(e, std::move(disk)); }));
    return make_object(env, {{"totalSpace", total_space},
                             {"totalUsedSpace", total_used_space},
                             {"totalFreeSpace", total_free_space},
                             {"totalUsage", total_usage},
                             {"readSpeed", read_speed},
                             {"writeSpeed", write_speed},
                             {"disks", disks}});
}

}  // namespace system_info_node::types
