/*
 * Converts disk records in two steps: from() narrows the core's 64-bit sizes to 32 bits, and
 * to_js() builds the JavaScript objects. In both steps the summary record handles its own totals
 * and passes each disk to the DiskDetail counterpart.
 */
#include "types_disk.hpp"

#include "types_common.hpp"

namespace system_info_node::types {

// Each size is capped by itself: 5,000,000,000 becomes 4,294,967,295, while a used figure of
// 3,000,000,000 passes unchanged.
DiskDetail DiskDetail::from(system_info_core::DiskDetail&& collected) {
    system_info_core::DiskDetail& c = collected;
    return {std::move(c.name),         std::move(c.mount),       c.usage,
            saturate32(c.total_space), saturate32(c.used_space), saturate32(c.free_space)};
}

DiskInfo DiskInfo::from(system_info_core::DiskInfo&& collected) {
    std::vector<DiskDetail> disks;
    disks.reserve(collected.disks.size());
    for (system_info_core::DiskDetail& disk : collected.disks) disks.push_back(DiskDetail::from(std::move(disk)));
    // The disks have been moved from by now, so only the plain totals are read through this const
    // view.
    const system_info_core::DiskInfo& c = collected;
    return {std::move(disks),
            c.total_usage,
            c.read_speed,
            c.write_speed,
            saturate32(c.total_space),
            saturate32(c.total_used_space),
            saturate32(c.total_free_space)};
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
    // The vector is handed over whole, and each element is passed on as an rvalue to the
    // DiskDetail overload.
    object.value("disks", [&] {
        return make_array(env, std::move(info.disks),
                          [](napi_env e, DiskDetail&& disk) { return to_js(e, std::move(disk)); });
    });
    return object.finish();
}

}  // namespace system_info_node::types
