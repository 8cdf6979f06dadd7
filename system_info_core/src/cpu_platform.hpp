// The processor's platform hooks: what each platform reader supplies to the
// rules in cpu.cpp. Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system_info_core/cpu.hpp"

namespace system_info_core::platform {

// Model text and MHz of the first processor entry.
struct CpuEntry {
    std::string brand;
    std::uint64_t frequency_mhz = 0;
};
// The entry as the processor list gives it; the MHz there is the fallback
// of read_current_frequency_mhz.
CpuEntry read_cpu_entry();
// The current frequency where a frequency driver tells it, else nothing.
std::optional<std::uint64_t> read_current_frequency_mhz();
// Per-processor counters; a /proc/stat that cannot be read throws.
std::vector<CpuTimes> read_cpu_times();
std::optional<std::uint32_t> read_physical_cores();
long configured_processors();
// The sensors present, without their readings; then their readings.
std::vector<SensorSource> list_temperature_sensors();
std::vector<TemperatureSensor> read_temperature_readings(std::vector<SensorSource>&& sources);

}  // namespace system_info_core::platform
