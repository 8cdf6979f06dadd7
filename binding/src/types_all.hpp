#pragma once

#include <optional>
#include <vector>

#include "frame.hpp"
#include "types_cpu.hpp"
#include "types_disk.hpp"
#include "types_gpu.hpp"
#include "types_host.hpp"
#include "types_memory.hpp"
#include "types_network.hpp"
#include "types_process.hpp"

namespace system_info_node::types {

// Everything at once. Every collector runs before any JavaScript value is made.
struct AllSystemInfo {
    HostInfo host;
    CpuInfo cpu;
    MemoryInfo memory;
    DiskInfo disk;
    std::vector<NetworkInfo> networks;
    NetworkInfo current_network;
    ProcessInfo current_process;
    std::optional<GpuInfo> gpu;

    // Runs the collectors in order: host, processor (200 ms), memory, disks,
    // all interfaces (100 ms), the active interface (another 100 ms), the
    // calling process, the graphics adapter.
    static AllSystemInfo collect();
};

Result<napi_value> to_js(napi_env env, AllSystemInfo&& info);

}  // namespace system_info_node::types
