// hwmon name and label files and the sensor list built from them. Records
// are separated by NUL: chip name, label (empty = no label file), reading.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/rounding.hpp"
#include "common/text.hpp"
#include "linux/cpu_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<system_info_core::TemperatureSensor> sensors;
    for (std::size_t i = 0; i + 2 < parts.size(); i += 3) {
        std::string chip = ls::sensor_text(parts[i]);
        std::optional<std::string> label;
        if (!parts[i + 1].empty()) label = ls::sensor_text(parts[i + 1]);
        auto sensor = ls::hwmon_sensor(chip, label, i / 3, ls::parse_millidegrees(parts[i + 2]));
        if (!system_info_core::detail::is_valid_utf8(sensor.label)) __builtin_trap();
        if (sensor.identifier && !system_info_core::detail::is_valid_utf8(*sensor.identifier)) __builtin_trap();
        sensors.push_back(std::move(sensor));
    }
    auto chosen = system_info_core::cpu_rules::select_temperature(sensors);
    if (chosen) {
        // The choice is one of the readings, rounded to two decimals.
        bool found = false;
        for (const auto& s : sensors) {
            if (s.temperature_celsius &&
                static_cast<float>(system_info_core::detail::round2(*s.temperature_celsius)) == *chosen)
                found = true;
        }
        if (!found) __builtin_trap();
    }
    return 0;
}
