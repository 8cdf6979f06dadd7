// time: the wall clock, the time zone in force, and the clock sources of
// <sysfs>/devices/system/clocksource.
#include <time.h>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/cpu_linux.hpp"
#include "posix/directory.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

// Appends one entry per numbered clocksource folder, then reads the time zone through the C
// library. An unreadable clock source file leaves an empty text instead of dropping the entry.
// Clock sources come from the configured sysfs tree, the zone from the running process.
void collect_time(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    std::string base = context.sys("devices/system/clocksource") + "/";
    for (const auto& entry : detail::numbered_entries_or_absent(base, base, "clocksource")) {
        Clocksource source;
        source.device = std::to_string(entry.number);
        source.current = read_sensor_text("", base + entry.name + "/current_clocksource").value_or("");
        std::string available = read_sensor_text("", base + entry.name + "/available_clocksource").value_or("");
        for (std::string_view word : detail::words_of(available)) source.available.emplace_back(word);
        snapshot.clocksources.push_back(std::move(source));
    }
    time_t now = ::time(nullptr);
    struct tm local {};
    // On failure both zone fields keep what the snapshot held. The offset is in seconds east of
    // UTC, so UTC+1 gives 3600.
    if (::localtime_r(&now, &local) != nullptr) {
        snapshot.time_zone = label_text(local.tm_zone != nullptr ? local.tm_zone : "");
        snapshot.time_zone_offset_seconds = static_cast<double>(local.tm_gmtoff);
    }
}

}  // namespace system_info_core::linux_source
