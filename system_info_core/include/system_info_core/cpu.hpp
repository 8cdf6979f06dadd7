// The processor: model, core counts, frequency, load and temperature.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace system_info_core {

// Cumulative time one logical processor has spent busy and idle, in the
// platform's clock ticks.
struct CpuTimes {
    std::uint32_t cpu_id = 0;  // the processor's number, stable across samples
    std::uint64_t busy_ticks = 0;
    std::uint64_t idle_ticks = 0;
};

// One temperature sensor as the platform lists it.
struct TemperatureSensor {
    std::string label;                         // human-readable name
    std::optional<std::string> identifier;     // short name, where the source has one
    std::optional<float> temperature_celsius;  // absent when the sensor gave no reading
};

// A sensor as listed before the sampling window, with where its reading is
// taken after it.
struct SensorSource {
    TemperatureSensor sensor;  // label and identifier; the reading comes later
    std::string reading_path;
};

// What the platform readers supply for one record.
struct CpuFigures {
    std::string brand;                            // model text of the first processor entry
    std::uint64_t frequency_mhz = 0;              // 0 when unknown
    float usage_percent = 0.0f;                   // mean load over the sampling window
    std::optional<std::uint32_t> physical_cores;  // nothing when unreadable
    long configured_processors = -1;              // sysconf(_SC_NPROCESSORS_CONF) as returned
    std::vector<TemperatureSensor> sensors;
};

struct CpuWindow;

struct CpuInfo {
    std::string model_name;
    std::uint32_t physical_cores = 0;
    std::uint32_t logical_cores = 0;
    float frequency = 0.0f;            // GHz, not rounded
    std::optional<float> usage;        // whole percent; always present when collected
    std::optional<float> temperature;  // degrees Celsius, two decimals

    // The load window between the two samples.
    static constexpr std::chrono::milliseconds kSampleWindow{200};

    // Samples this machine; blocks for at least kSampleWindow between the two
    // load samples (CpuWindow::open, a sleep, CpuWindow::close).
    static CpuInfo collect();
    // The record rule.
    static CpuInfo from_figures(CpuFigures&& figures);
};

// A collection split at its window, so that a caller can wait between the two
// halves without a sleeping thread (an event-loop timer). Each half is short.
struct CpuWindow {
    std::vector<CpuTimes> first;
    // Right after the first sample (monotonic).
    std::chrono::steady_clock::time_point first_taken{};
    // What does not change over the window (brand text, core counts, the
    // sensor list), read inside it so that after it only the second sample,
    // the frequency and the sensor readings remain.
    CpuFigures figures;
    std::vector<SensorSource> sensors;

    // The load window between the two samples.
    static constexpr std::chrono::milliseconds kSampleWindow = CpuInfo::kSampleWindow;

    // The first sample, then the figures that need no window.
    static CpuWindow open();
    // When the second sample is due: kSampleWindow after the first.
    std::chrono::steady_clock::time_point due() const { return first_taken + kSampleWindow; }
    // The second sample and the record; call it at due() or later.
    CpuInfo close() &&;
};

// The rules, apart so they can be checked with tables.
namespace cpu_rules {

// Mean over logical processors of busy / (busy + idle) between two samples, in
// percent, over the processors of the second sample. Processors are matched by
// id; one whose counters did not advance (or is missing from the first sample)
// counts 0. An empty second sample gives 0.
float usage_percent(const std::vector<CpuTimes>& first, const std::vector<CpuTimes>& second);

// The configured-processor count; anything below 1 gives 1.
std::uint32_t logical_count(long configured_processors);

// The sensor that stands for the processor, by the selection passes, rounded
// to two decimals; nothing when no sensor qualifies.
std::optional<float> select_temperature(const std::vector<TemperatureSensor>& sensors);

}  // namespace cpu_rules

}  // namespace system_info_core
