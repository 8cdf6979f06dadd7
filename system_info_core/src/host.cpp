#include "system_info_core/host.hpp"

#include <ctime>

#include "common/text.hpp"
#include "host_platform.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core {

namespace host_rules {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's
// days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

constexpr std::int64_t kFirstDay = days_from_civil(-262143, 1, 1);
constexpr std::int64_t kLastDay = days_from_civil(262142, 12, 31);
constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t second_of_day = seconds % kSecondsPerDay;
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    if (days < kFirstDay || days > kLastDay) return std::nullopt;
    return UtcDateTime{days, static_cast<std::uint32_t>(second_of_day), 0};
}

std::uint64_t uptime_seconds(std::int64_t now, std::int64_t boot) {
    double difference = std::difftime(static_cast<std::time_t>(now), static_cast<std::time_t>(boot));
    if (!(difference > 0.0)) return 0;
    // Only a clock near the ends of its range gets here; casting 2^64 or more
    // would be undefined.
    if (difference >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(difference);
}

}  // namespace host_rules

namespace {

// A text figure the system gave, non-empty and valid UTF-8.
std::optional<std::string> usable_text(std::optional<std::string>&& text) {
    if (!text || text->empty() || !detail::is_valid_utf8(*text)) return std::nullopt;
    return std::move(text);
}

std::string required_text(std::optional<std::string>&& text, const char* what) {
    auto usable = usable_text(std::move(text));
    if (!usable) throw CollectionError(std::string(what) + " is not available");
    return std::move(*usable);
}

}  // namespace

HostInfo HostInfo::from_figures(HostFigures&& figures) {
    HostInfo info;
    // Any bytes may name a host; invalid UTF-8 is replaced, as in the other
    // texts, rather than costing the record.
    if (figures.host_name && !figures.host_name->empty()) {
        figures.host_name = detail::utf8_lossy(*figures.host_name);
    }
    info.host_name = required_text(std::move(figures.host_name), "Host name");
    // Only a kernel that names itself in invalid UTF-8 fails here; one that
    // names nothing gets the platform's kernel name.
    if (!figures.kernel_name || figures.kernel_name->empty()) figures.kernel_name = platform::default_kernel_name();
    info.os_name = required_text(std::move(figures.kernel_name), "Kernel name");
    info.arch = usable_text(std::move(figures.machine)).value_or(platform::build_architecture());
    info.os_version = required_text(std::move(figures.product_version), "Product version");
    info.os_type = platform::os_family();
    auto boot = host_rules::utc_from_unix_seconds(figures.boot_time_seconds);
    if (!boot) throw CollectionError("Invalid boot time timestamp");
    info.boot_time = *boot;
    auto zone = usable_text(std::move(figures.time_zone));
    if (!zone) throw CollectionError("Invalid timezone");
    info.time_zone = std::move(*zone);
    info.uptime = host_rules::uptime_seconds(figures.now_seconds, figures.boot_time_seconds);
    return info;
}

HostInfo HostInfo::collect() {
    // Read in the order the record is built; nothing here has side effects,
    // so a figure read after one that fails the rule is merely wasted.
    HostFigures figures;
    platform::KernelIdentity identity = platform::read_kernel_identity();
    figures.product_version = platform::read_product_version(identity);
    figures.host_name = std::move(identity.host_name);
    figures.kernel_name = std::move(identity.kernel_name);
    figures.machine = std::move(identity.machine);
    // One read serves the boot time and the uptime, so that they agree.
    figures.boot_time_seconds = platform::read_boot_time_seconds();
    figures.time_zone = platform::read_time_zone_name();
    figures.now_seconds = static_cast<std::int64_t>(std::time(nullptr));
    return from_figures(std::move(figures));
}

}  // namespace system_info_core
