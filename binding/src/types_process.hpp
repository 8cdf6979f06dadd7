#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"
#include "system_info_core/process.hpp"

namespace system_info_node::types {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<double> cpu_usage;
    std::optional<double> memory_usage;
    double used_memory = 0;
    std::uint32_t start_time = 0;
    std::uint32_t run_time = 0;
    std::optional<std::vector<ProcessInfo>> sub_list;

    static ProcessInfo from(system_info_core::ProcessInfo&& collected);
};

Result<napi_value> to_js(napi_env env, ProcessInfo&& info);

}  // namespace system_info_node::types
