#include "system_info_core/network.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/rounding.hpp"
#include "common/sleep.hpp"
#include "common/text.hpp"
#include "network_platform.hpp"

namespace system_info_core {

namespace {

// The two readings with the interval between them.
std::vector<InterfaceSample> sample_interfaces() {
    NetworkWindow window = NetworkWindow::open();
    detail::sleep_until(window.due());
    return std::move(window).close();
}

bool is_loopback_name(std::string_view name) {
    return name.substr(0, 2) == "lo" || name.substr(0, 8) == "Loopback" ||
           name.find("loopback") != std::string_view::npos;
}

bool has_ipv4(const std::vector<IpNetwork>& networks) {
    for (const IpNetwork& network : networks) {
        if (!network.is_ipv6) return true;
    }
    return false;
}

NetworkInfo record_of(const InterfaceSample& entry) {
    return NetworkInfo::from_data(detail::utf8_lossy(entry.reading.name), entry,
                                  network_rate_kib_per_second(entry.transmitted_bytes_since_previous, entry.interval),
                                  network_rate_kib_per_second(entry.received_bytes_since_previous, entry.interval));
}

}  // namespace

NetworkWindow NetworkWindow::open() {
    NetworkWindow window;
    window.source = platform::open_interface_source();
    window.first = platform::read_network_interfaces(*window.source, &window.first_taken);
    return window;
}

std::vector<InterfaceSample> NetworkWindow::close() && {
    if (!source) source = platform::open_interface_source();
    std::chrono::steady_clock::time_point taken;
    // A whole reading: links with their counters and addresses as they are
    // now, not as they were when the window opened.
    std::vector<InterfaceReading> second = platform::read_network_interfaces(*source, &taken);
    source.reset();
    // The measured interval, so that the rates hold even when the window ran
    // long (a stopped process, a CPU quota).
    auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(taken - first_taken);
    return pair_readings(first, std::move(second), interval);
}

double network_rate_kib_per_second(std::uint64_t bytes_in_interval, std::chrono::nanoseconds interval) {
    if (interval.count() <= 0) return 0;
    // This order of operations: each step rounds, and the figure must be the
    // same on every platform for the same byte count and interval (exactly
    // 0.1 s gives the divisor 0.1).
    double seconds = static_cast<double>(interval.count()) / 1e9;
    double kib = static_cast<double>(bytes_in_interval) / 1024.0;
    double per_second = kib / seconds;
    return detail::round2(per_second);
}

double network_total_mib(std::uint64_t bytes) {
    constexpr double kPerKib = 1.0 / 1024.0;
    return detail::round2(static_cast<double>(bytes) * kPerKib * kPerKib);
}

std::vector<InterfaceSample> pair_readings(const std::vector<InterfaceReading>& first,
                                           std::vector<InterfaceReading>&& second, std::chrono::nanoseconds interval) {
    // The raw name, not its UTF-8 form: names that differ only in invalid
    // bytes would otherwise share one key. With the index, an interface that
    // was replaced by another of the same name counts as new.
    struct Key {
        std::string_view name;
        unsigned index;
        bool operator==(const Key& other) const { return name == other.name && index == other.index; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.index} * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<Key, const InterfaceReading*, KeyHash> before;
    before.reserve(first.size());
    for (const InterfaceReading& reading : first) before.emplace(Key{reading.name, reading.index}, &reading);

    // A counter missing from either reading moved nothing that can be told.
    auto moved = [](const std::optional<std::uint64_t>& now, const std::optional<std::uint64_t>& then) {
        return now && then && *now >= *then ? *now - *then : 0;
    };
    std::vector<InterfaceSample> samples;
    samples.reserve(second.size());
    for (InterfaceReading& reading : second) {
        InterfaceSample sample;
        sample.interval = interval;
        auto found = before.find(Key{reading.name, reading.index});
        if (found != before.end() && reading.counters_taken && found->second->counters_taken) {
            sample.interval = std::chrono::duration_cast<std::chrono::nanoseconds>(*reading.counters_taken -
                                                                                   *found->second->counters_taken);
        }
        if (found != before.end()) {
            sample.received_bytes_since_previous =
                moved(reading.total_received_bytes, found->second->total_received_bytes);
            sample.transmitted_bytes_since_previous =
                moved(reading.total_transmitted_bytes, found->second->total_transmitted_bytes);
        }
        sample.reading = std::move(reading);
        samples.push_back(std::move(sample));
    }
    return samples;
}

NetworkInfo NetworkInfo::from_data(const std::string& name, const InterfaceSample& entry, double upload,
                                   double download) {
    NetworkInfo info;
    info.name = name;
    info.ip_networks = entry.reading.ip_networks;
    // IPv4 before IPv6, each in the system's order: Linux's address dump
    // gives them so, Windows' adapter list the other way round.
    std::stable_partition(info.ip_networks.begin(), info.ip_networks.end(),
                          [](const IpNetwork& network) { return !network.is_ipv6; });
    info.upload = upload;
    info.download = download;
    info.total_upload = network_total_mib(entry.reading.total_transmitted_bytes.value_or(0));
    info.total_download = network_total_mib(entry.reading.total_received_bytes.value_or(0));
    info.mac = entry.reading.mac;
    return info;
}

std::optional<NetworkInfo> NetworkInfo::find_active_network(const std::vector<InterfaceSample>& list,
                                                            bool require_traffic) {
    for (const InterfaceSample& entry : list) {
        if (is_loopback_name(entry.reading.name)) continue;
        if (!has_ipv4(entry.reading.ip_networks)) continue;
        // Wrap-around addition: two counts that sum to 2^64 read as no traffic.
        std::uint64_t moved = entry.transmitted_bytes_since_previous + entry.received_bytes_since_previous;
        if (require_traffic && moved == 0) continue;
        return record_of(entry);
    }
    return std::nullopt;
}

std::vector<NetworkInfo> NetworkInfo::all_from(const std::vector<InterfaceSample>& list) {
    std::vector<NetworkInfo> records;
    records.reserve(list.size());
    for (const InterfaceSample& entry : list) records.push_back(record_of(entry));
    return records;
}

NetworkInfo NetworkInfo::current_from(const std::vector<InterfaceSample>& list) {
    if (auto busy = find_active_network(list, true)) return std::move(*busy);
    if (auto any = find_active_network(list, false)) return std::move(*any);
    return placeholder();
}

NetworkInfo NetworkInfo::placeholder() {
    NetworkInfo info;
    info.name = "Unknown";
    return info;
}

std::vector<NetworkInfo> NetworkInfo::all() { return all_from(sample_interfaces()); }

NetworkInfo NetworkInfo::collect() { return current_from(sample_interfaces()); }

std::string ip_address_text(const IpNetwork& network) {
    const auto& a = network.address;
    char buffer[64];
    if (!network.is_ipv6) {
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        return buffer;
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(a[2 * i]) << 8) | a[2 * i + 1];

    bool mapped = groups[5] == 0xffff;
    for (int i = 0; i < 5; ++i) mapped = mapped && groups[i] == 0;
    if (mapped) {
        std::snprintf(buffer, sizeof buffer, "::ffff:%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
        return buffer;
    }

    // The longest run of two or more zero groups, the first on a tie.
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0) ++i;
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    if (best_length < 2) best_start = -1;

    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
        text += buffer;
    }
    return text;
}

std::string mac_address_text(const MacAddress& mac) {
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return buffer;
}

}  // namespace system_info_core
