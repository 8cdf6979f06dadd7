#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"
#include "system_info_core/process.hpp"

namespace system_info_node::types {

struct ProcessInfo {
    ProcessInfo() = default;
    ProcessInfo(ProcessInfo&&) noexcept = default;
    ProcessInfo& operator=(ProcessInfo&&) noexcept = default;
    // A copy of a tree would recurse as deep as the tree; records are moved.
    ProcessInfo(const ProcessInfo&) = delete;
    ProcessInfo& operator=(const ProcessInfo&) = delete;
    ~ProcessInfo() { system_info_core::detail::release_subtree(*this); }

    std::uint32_t pid = 0;
    std::string name;
    std::optional<double> cpu_usage;
    std::optional<double> memory_usage;
    double used_memory = 0;
    std::uint32_t start_time = 0;
    std::uint32_t run_time = 0;
    std::optional<std::vector<ProcessInfo>> sub_list;

    // Both conversions walk the tree on a stack of their own, so that no
    // native recursion grows with its depth.
    static ProcessInfo from(system_info_core::ProcessInfo&& collected);

    // A deep copy, made on a stack of its own like the conversions (for a
    // record that several callers share).
    ProcessInfo clone() const;
};

Result<napi_value> to_js(napi_env env, ProcessInfo&& info);

}  // namespace system_info_node::types
