// The Windows processor reader: the registry's brand, the power manager's
// MHz, per-processor times from the kernel and cores from the logical
// processor relations. The conversions take the system's answers as the API
// documents them, so tests can feed them recorded ones.
#pragma once

#include "windows/win_common.hpp"

#include <winternl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system_info_core/cpu.hpp"

namespace system_info_core::windows_source {

// CallNtPowerInformation(ProcessorInformation) answers one of these per
// processor; the SDK leaves it out of its headers and its documentation
// gives the layout.
struct ProcessorPowerInformation {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};

// One processor group's SystemProcessorPerformanceInformation rows, numbered
// from `first_id`. Kernel time includes idle time, so busy is kernel - idle
// + user; all in 100 ns units.
std::vector<CpuTimes> cpu_times_from_performance(const SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION* rows,
                                                 std::size_t count, std::uint32_t first_id);

// RelationProcessorCore entries of a GetLogicalProcessorInformationEx answer
// of `length` bytes; nothing when it lists none or is malformed.
std::optional<std::uint32_t> count_processor_cores(const unsigned char* buffer, std::size_t length);

// Processor 0's current MHz, else the registry's ~MHz, else 0.
std::uint64_t frequency_mhz(const ProcessorPowerInformation* rows, std::size_t count,
                            std::optional<DWORD> registry_mhz);

// The registry's ProcessorNameString as the model text: padding spaces
// trimmed (some processors pad it to 48 bytes).
std::string brand_text(std::optional<std::string> registry_brand);

}  // namespace system_info_core::windows_source
