/*
 * Declares the disk records that carry figures from the core to JavaScript, a summary owning a
 * list of per-disk details, with sizes already narrowed to 32 bits.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.hpp"
#include "system_info_core/disk.hpp"

namespace system_info_node::types {

struct DiskDetail {
    std::string name;
    std::string mount;
    double usage = 0;
    // Capped at the 32-bit maximum by from(), so the largest value means that size or more.
    std::uint32_t total_space = 0;
    std::uint32_t used_space = 0;
    std::uint32_t free_space = 0;

    static DiskDetail from(system_info_core::DiskDetail&& collected);
};

struct DiskInfo {
    std::vector<DiskDetail> disks;
    double total_usage = 0;
    double read_speed = 0;
    double write_speed = 0;
    std::uint32_t total_space = 0;
    std::uint32_t total_used_space = 0;
    std::uint32_t total_free_space = 0;

    static DiskInfo from(system_info_core::DiskInfo&& collected);
};

Result<napi_value> to_js(napi_env env, DiskDetail&& disk);
Result<napi_value> to_js(napi_env env, DiskInfo&& info);

}  // namespace system_info_node::types
