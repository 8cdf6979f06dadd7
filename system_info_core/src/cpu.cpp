/*
 * Measures processor load between two readings of the tick counters and joins it with the model,
 * core counts, frequency and temperature. CpuWindow::open takes the first reading and the figures
 * that need no interval, collect sleeps until the window is due, and close takes the second
 * reading and uses the window up. The functions in cpu_rules work only on the values passed to
 * them; from_figures applies them to build the result.
 */
#include "system_info_core/cpu.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "common/rounding.hpp"
#include "common/sleep.hpp"
#include "common/text.hpp"
#include "cpu_platform.hpp"

namespace system_info_core {

namespace cpu_rules {

// Averages the busy share of each processor in the second reading. Two processors with 30 busy and
// 70 idle ticks, and 50 and 50, give (0.3 + 0.5) / 2 * 100 = 40. One that is missing from the
// first reading, or counted no ticks, adds 0 but still counts in the divisor.
float usage_percent(const std::vector<CpuTimes>& first, const std::vector<CpuTimes>& second) {
    if (second.empty()) return 0.0f;
    // Pairs the readings by processor id, not by position, so a processor that comes or goes in
    // between does not shift the others. The pointers refer into `first`, which stays unchanged
    // here.
    std::unordered_map<std::uint32_t, const CpuTimes*> earlier;
    earlier.reserve(first.size());
    for (const CpuTimes& t : first) earlier.emplace(t.cpu_id, &t);

    double sum = 0.0;
    for (const CpuTimes& now : second) {
        auto found = earlier.find(now.cpu_id);
        if (found == earlier.end()) continue;
        const CpuTimes& before = *found->second;
        // A counter that went backwards (a processor brought back online
        // restarts its counts) gives no usable interval rather than a
        // wrapped-around one.
        std::uint64_t busy = now.busy_ticks >= before.busy_ticks ? now.busy_ticks - before.busy_ticks : 0;
        std::uint64_t idle = now.idle_ticks >= before.idle_ticks ? now.idle_ticks - before.idle_ticks : 0;
        double total = static_cast<double>(busy) + static_cast<double>(idle);
        if (total > 0.0) sum += static_cast<double>(busy) / total;
    }
    return static_cast<float>(sum / static_cast<double>(second.size()) * 100.0);
}

// Clamps the count to 1 up to the uint32 maximum, so 0 or -1 gives 1.
std::uint32_t logical_count(long configured_processors) {
    if (configured_processors < 1) return 1;
    if (static_cast<unsigned long>(configured_processors) > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(configured_processors);
}

namespace {

// The reading of the first sensor in list order whose identifier passes
// `matches` and that has a reading. A sensor without an identifier never
// matches.
template <class Matches>
std::optional<float> first_reading(const std::vector<TemperatureSensor>& sensors, Matches&& matches) {
    for (const TemperatureSensor& s : sensors) {
        if (s.temperature_celsius && s.identifier && matches(std::string_view(*s.identifier))) {
            return s.temperature_celsius;
        }
    }
    return std::nullopt;
}

// Looks for the words anywhere in the label or identifier, so "Package id 0" and "Core 3" both
// match. The text is lower-cased first, hence the words in the table must be lower case.
bool names_the_processor(const TemperatureSensor& s) {
    static constexpr std::string_view kWords[] = {"cpu", "core", "package", "processor", "soc", "tctl", "tdie"};
    std::string label = detail::ascii_lower(s.label);
    std::string identifier = s.identifier ? detail::ascii_lower(*s.identifier) : std::string();
    for (std::string_view word : kWords) {
        if (label.find(word) != std::string::npos || identifier.find(word) != std::string::npos) return true;
    }
    return false;
}

float round_reading(float reading) { return static_cast<float>(detail::round2(static_cast<double>(reading))); }

}  // namespace

// Tries the rules in order and stops at the first that yields a reading, even if a sensor of a
// later rule is hotter. Gives nothing when no rule finds one.
std::optional<float> select_temperature(const std::vector<TemperatureSensor>& sensors) {
    // Apple SMC keys for the processor die, most specific first.
    static constexpr std::string_view kSmcKeys[] = {"TC0P", "TC0D", "TC0E", "TC0F"};
    for (std::string_view key : kSmcKeys) {
        auto found = first_reading(sensors, [&](std::string_view id) { return id == key; });
        if (found) return round_reading(*found);
    }

    // Sensors named for the processor: the hottest one. fmax lets a number
    // win over NaN.
    std::optional<float> hottest;
    for (const TemperatureSensor& s : sensors) {
        if (!s.temperature_celsius || !names_the_processor(s)) continue;
        hottest = hottest ? std::fmax(*hottest, *s.temperature_celsius) : *s.temperature_celsius;
    }
    if (hottest) return round_reading(*hottest);

    // A prefix match that takes the first such sensor in list order, not the hottest.
    auto smc_proximity = first_reading(sensors, [](std::string_view id) { return detail::starts_with(id, "TXC"); });
    if (smc_proximity) return round_reading(*smc_proximity);
    auto zone0 = first_reading(sensors, [](std::string_view id) { return id == "thermal_zone0"; });
    if (zone0) return round_reading(*zone0);
    return std::nullopt;
}

}  // namespace cpu_rules

CpuInfo CpuInfo::from_figures(CpuFigures&& figures) {
    CpuInfo info;
    info.model_name = std::move(figures.brand);
    info.logical_cores = cpu_rules::logical_count(figures.configured_processors);
    // Where the platform cannot tell the physical cores, the logical count stands in for them.
    info.physical_cores = figures.physical_cores.value_or(info.logical_cores);
    // MHz to GHz: 3600 becomes 3.6.
    info.frequency = static_cast<float>(figures.frequency_mhz) / 1000.0f;
    info.usage = static_cast<float>(detail::round_half_away(static_cast<double>(figures.usage_percent)));
    info.temperature = cpu_rules::select_temperature(figures.sensors);
    return info;
}

CpuWindow CpuWindow::open() {
    CpuWindow window;
    // The counters are read before the other figures, so the time spent gathering those falls
    // inside the measured window.
    window.first = platform::read_cpu_times();
    window.first_taken = std::chrono::steady_clock::now();
    platform::CpuEntry entry = platform::read_cpu_entry();
    window.figures.brand = std::move(entry.brand);
    window.figures.frequency_mhz = entry.frequency_mhz;
    window.figures.configured_processors = platform::configured_processors();
    window.figures.physical_cores = platform::read_physical_cores();
    window.sensors = platform::list_temperature_sensors();
    return window;
}

// Callable only on an rvalue, because it moves the sensors and figures out of the window.
CpuInfo CpuWindow::close() && {
    // Read before the frequency and the sensors, so that the work of reading those stays out of
    // the measured load.
    std::vector<CpuTimes> second = platform::read_cpu_times();
    figures.usage_percent = cpu_rules::usage_percent(first, second);
    // Replaces the MHz stored by open when a current value is available; otherwise the stored one
    // stands.
    if (auto mhz = platform::read_current_frequency_mhz()) figures.frequency_mhz = *mhz;
    figures.sensors = platform::read_temperature_readings(std::move(sensors));
    return CpuInfo::from_figures(std::move(figures));
}

CpuInfo CpuInfo::collect() {
    CpuWindow window = CpuWindow::open();
    // The load is the share of this window, not of the time since boot; the
    // figures that need no window were read inside it.
    detail::sleep_until(window.due());
    return std::move(window).close();
}

}  // namespace system_info_core
