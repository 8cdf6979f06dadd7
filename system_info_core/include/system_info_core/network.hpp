// Network interfaces: addresses, MAC address, send and receive rates over a
// window of about 100 ms, and byte totals.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace system_info_core {

// The platform reader's handle that serves several readings (a window
// holds one between its halves); defined by the platform reader.
namespace platform {
class InterfaceSource;
}

using MacAddress = std::array<std::uint8_t, 6>;

// One address of an interface with its prefix length.
struct IpNetwork {
    bool is_ipv6 = false;
    // IPv4 uses the first 4 bytes; the rest stay 0.
    std::array<std::uint8_t, 16> address{};
    std::uint8_t prefix_length = 0;
};

// One reading of one interface, as the platform reader supplies it.
struct InterfaceReading {
    // As the system spells it: bytes, not checked UTF-8 (records carry the
    // UTF-8 form), so that two names differing in invalid bytes stay apart.
    std::string name;
    unsigned index = 0;  // the system's interface index; 0 when unknown
    // Nothing when the counter could not be read.
    std::optional<std::uint64_t> total_received_bytes;
    std::optional<std::uint64_t> total_transmitted_bytes;
    MacAddress mac{};  // all zero when the interface has none
    std::vector<IpNetwork> ip_networks;
    // When its counters were read (monotonic); nothing when not known. Each
    // interface has its own: a long table is read in several parts.
    std::optional<std::chrono::steady_clock::time_point> counters_taken;
};

// An interface of the second of two readings, with its traffic since the
// first.
struct InterfaceSample {
    InterfaceReading reading;
    // 0 when the counter went backwards, is missing from either reading, or
    // the interface is new.
    std::uint64_t received_bytes_since_previous = 0;
    std::uint64_t transmitted_bytes_since_previous = 0;
    // The measured time between the interface's counters in the two
    // readings; the nominal window unless paired from a real sampling.
    std::chrono::nanoseconds interval = std::chrono::milliseconds(100);
};

// A sampling split at its window, so that a caller can wait between the two
// halves without a sleeping thread (an event-loop timer). Each half is short.
struct NetworkWindow {
    // The whole first reading; the second is whole too, so that an address,
    // name or interface that changed during the window shows as it is now.
    std::vector<InterfaceReading> first;
    // When the first reading's first counters were taken (monotonic).
    std::chrono::steady_clock::time_point first_taken{};
    // Held open for the second sample.
    std::shared_ptr<platform::InterfaceSource> source;

    // The wait between the two samples.
    static constexpr std::chrono::milliseconds kSampleWindow{100};

    // The first sample.
    static NetworkWindow open();
    // When the second sample is due: kSampleWindow after the first's counters.
    std::chrono::steady_clock::time_point due() const { return first_taken + kSampleWindow; }
    // The second sample, paired with the first over the time measured
    // (monotonic) since open(); call it kSampleWindow after open().
    std::vector<InterfaceSample> close() &&;
};

struct NetworkInfo {
    std::string name;
    std::vector<IpNetwork> ip_networks;
    double upload = 0;          // KiB per second, two decimals
    double download = 0;        // KiB per second, two decimals
    double total_upload = 0;    // MiB, two decimals
    double total_download = 0;  // MiB, two decimals
    MacAddress mac{};

    // Every interface, loopback and inactive ones included.
    static std::vector<NetworkInfo> all();
    // The interface judged to be the active connection, else the placeholder.
    static NetworkInfo collect();

    // The record of one sampled interface with rates already computed.
    static NetworkInfo from_data(const std::string& name, const InterfaceSample& entry, double upload, double download);
    // The first entry, in list order, that is not a loopback by name, has an
    // IPv4 address and, when `require_traffic` is set, moved bytes.
    static std::optional<NetworkInfo> find_active_network(const std::vector<InterfaceSample>& list,
                                                          bool require_traffic);
    // The rules of all() and collect() on an already sampled list.
    static std::vector<NetworkInfo> all_from(const std::vector<InterfaceSample>& list);
    static NetworkInfo current_from(const std::vector<InterfaceSample>& list);
    // "Unknown", no addresses, zero figures and MAC.
    static NetworkInfo placeholder();
};

// Rules shared by the readers and the records.

// KiB per second over `interval`, two decimals; 0 for an interval that is
// not positive.
double network_rate_kib_per_second(std::uint64_t bytes_in_interval, std::chrono::nanoseconds interval);
// MiB, two decimals.
double network_total_mib(std::uint64_t bytes);
// How long one read of counters (a system call that fills one part of a
// table) may take: longer means the thread was descheduled in the middle of
// it (a CPU quota, a loaded machine), so the time of those counters is not
// known.
constexpr std::chrono::milliseconds kCounterSpanLimit{5};
constexpr int kCounterReadAttempts = 4;

// Takes `read()`, which gives a reading and the longest time one of its
// counter reads took, again while that span exceeds kCounterSpanLimit,
// kCounterReadAttempts times at most; keeps the reading with the shortest.
template <class Read>
auto read_in_one_stretch(Read&& read) {
    auto best = read();
    for (int attempt = 1; attempt < kCounterReadAttempts && best.second > kCounterSpanLimit; ++attempt) {
        auto again = read();
        if (again.second < best.second) best = std::move(again);
    }
    return std::move(best.first);
}

// Pairs two readings by raw name and index: the second's interfaces, in its
// order, with the byte counts moved since the first, over the time between
// the interface's two counters_taken, else over `interval`.
std::vector<InterfaceSample> pair_readings(const std::vector<InterfaceReading>& first,
                                           std::vector<InterfaceReading>&& second, std::chrono::nanoseconds interval);

// Text forms: dotted decimal for IPv4; RFC 5952 for IPv6 (IPv4-mapped
// addresses end in dotted decimal), without zone.
std::string ip_address_text(const IpNetwork& network);
// Six two-digit lower-case hexadecimal bytes joined by ':'.
std::string mac_address_text(const MacAddress& mac);

}  // namespace system_info_core
