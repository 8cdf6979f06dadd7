/*
 * Holds the processor figures between collection and conversion, with from() filling the record
 * and to_js() consuming it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame.hpp"
#include "system_info_core/cpu.hpp"

namespace system_info_node::types {

struct CpuInfo {
    std::string model_name;
    std::uint32_t physical_cores = 0;
    std::uint32_t logical_cores = 0;
    double frequency = 0;
    // Empty means there was no reading, which differs from a reading of 0.
    std::optional<double> usage;
    std::optional<double> temperature;

    static CpuInfo from(system_info_core::CpuInfo&& collected);
};

Result<napi_value> to_js(napi_env env, CpuInfo&& info);

}  // namespace system_info_node::types
