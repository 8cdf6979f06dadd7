/*
 * Checks the network part of the library from pure rules up to the live system. The first tests
 * feed hand-made readings through pairing, rate and total rounding, address text and the choice of
 * the current network. The next group gives the netlink parsers messages built in memory,
 * including damaged ones, and checks how links and addresses are joined into readings. The last
 * tests read the real machine, change interfaces inside a private network namespace while a window
 * is open, and use up the descriptors to force a failure. Small helpers make the inputs, and most
 * tests run a table of cases whose label or input is traced on failure.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "posix/file.hpp"
#include "linux/network_linux.hpp"
#include "netlink_builder.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/network.hpp"

namespace {

namespace core = system_info_core;
using core::InterfaceReading;
using core::InterfaceSample;
using core::IpNetwork;
using core::NetworkInfo;

// `inet_pton` writes the 4 bytes in network order at the front of the address array. The check is
// an EXPECT because gtest's ASSERT macros need a function returning void; a bad literal is
// reported with its text and the test goes on.
IpNetwork v4(const char* text, std::uint8_t prefix) {
    IpNetwork network;
    EXPECT_EQ(inet_pton(AF_INET, text, network.address.data()), 1) << text;
    network.prefix_length = prefix;
    return network;
}

// Same as `v4`, but 16 bytes are written and `is_ipv6` is set, which tells the text and ordering
// rules which form the array holds.
IpNetwork v6(const char* text, std::uint8_t prefix) {
    IpNetwork network;
    network.is_ipv6 = true;
    EXPECT_EQ(inet_pton(AF_INET6, text, network.address.data()), 1) << text;
    network.prefix_length = prefix;
    return network;
}

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Results are compared exactly because both functions round to two decimals. 51200 bytes are 50
// KiB, which over 100 ms is 500 KiB/s, and 0.0488 MiB rounds to 0.05. 1000 bytes give 9.765625, so
// 9.77, while their total rounds down to 0.
TEST(NetworkRule, RatesAndTotals) {
    const struct {
        std::uint64_t bytes;
        double rate, total;
    } cases[] = {
        {51200, 500, 0.05},
        {1000, 9.77, 0},
        {1, 0.01, 0},
        {0, 0, 0},
        {1073741824ull, 10485760, 1024},
        {123456789ull, 1205632.71, 117.74},
        {5242880ull, 51200, 5},
        // Wider than 32 bits, and the largest count: no wrap-around.
        {5000000000ull, 48828125, 4768.37},
        {UINT64_MAX, 180143985094819840.0, 17592186044416.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(core::network_rate_kib_per_second(c.bytes, milliseconds(100)), c.rate);
        EXPECT_EQ(core::network_total_mib(c.bytes), c.total);
    }
}

// The divisor is the time that really passed, not the nominal 100 ms: 50 KiB over 400 ms is 125
// KiB/s, over 50 ms it is 1000. A zero or negative interval gives a rate of 0 instead of a
// division by zero or a negative rate.
TEST(NetworkRule, RatesOverTheMeasuredInterval) {
    const struct {
        std::uint64_t bytes;
        nanoseconds interval;
        double rate;
    } cases[] = {
        {51200, milliseconds(400), 125},          // a 300 ms stop inside the window
        {51200, milliseconds(191), 261.78},       // a window stretched by a CPU quota
        {51200, nanoseconds(100500000), 497.51},  // a little late
        {51200, milliseconds(50), 1000},          // early
        {1000, milliseconds(1000), 0.98},
        {1, nanoseconds(1), 976562.5},
        {UINT64_MAX, milliseconds(1), 18014398509481984000.0},
        {51200, nanoseconds(0), 0},  // nothing measured
        {51200, nanoseconds(-5), 0},
        {0, milliseconds(400), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes in " << c.interval.count() << " ns");
        EXPECT_EQ(core::network_rate_kib_per_second(c.bytes, c.interval), c.rate);
    }
}

// Pins which run of zero groups becomes `::`: the longest one, the first among equals, and only if
// it has at least two groups. The dotted tail appears for the IPv4-mapped prefix alone, so one
// differing bit (`fffe`) or a non-zero group before `ffff` keeps the hex form.
TEST(NetworkText, AddressForms) {
    const struct {
        IpNetwork network;
        const char* text;
    } cases[] = {
        {v4("192.168.1.20", 24), "192.168.1.20"},
        {v4("0.0.0.0", 0), "0.0.0.0"},
        {v6("2001:db8:0:0:0:0:2:1", 64), "2001:db8::2:1"},                            // one run of zeros
        {v6("2001:db8:0:0:1:0:0:1", 64), "2001:db8::1:0:0:1"},                        // equal runs: the first
        {v6("1:0:0:2:0:0:0:3", 64), "1:0:0:2::3"},                                    // the longer run, though later
        {v6("2001:db8:0:1:1:1:1:1", 64), "2001:db8:0:1:1:1:1:1"},                     // a single zero group
        {v6("2001:0db8:00a0:000b:0c00:0000:0000:0001", 64), "2001:db8:a0:b:c00::1"},  // leading zeros
        {v6("FE80:0:0:0:0:0:0:ABCD", 64), "fe80::abcd"},                              // lower case
        {v6("1:2:3:4:5:6:7:0", 64), "1:2:3:4:5:6:7:0"},
        {v6("1:2:3:4:5:6:0:0", 64), "1:2:3:4:5:6::"},
        {v6("::1", 128), "::1"},
        {v6("::", 0), "::"},
        {v6("::ffff:192.0.2.1", 128), "::ffff:192.0.2.1"},    // IPv4-mapped
        {v6("::fffe:c000:201", 128), "::fffe:c000:201"},      // not mapped
        {v6("::1:ffff:c000:201", 128), "::1:ffff:c000:201"},  // not mapped either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ip_address_text(c.network), c.text);
    }
    // Each byte prints as two lower-case digits, so `0x0a` keeps its leading zero, and a default
    // address prints as six zero bytes rather than as empty text.
    EXPECT_EQ(core::mac_address_text({0x0a, 0x00, 0x27, 0x00, 0x00, 0x0b}), "0a:00:27:00:00:0b");
    EXPECT_EQ(core::mac_address_text({0xa4, 0x83, 0xe7, 0x0b, 0x5c, 0x01}), "a4:83:e7:0b:5c:01");
    EXPECT_EQ(core::mac_address_text({}), "00:00:00:00:00:00");
}

// Makes a reading with just its identity and counters. An empty optional stands for a counter that
// could not be read, which is not the same as 0. The default index lets two readings of one name
// pair up without naming an index, and no time is set for the counters.
InterfaceReading reading(const std::string& name, std::optional<std::uint64_t> rx, std::optional<std::uint64_t> tx,
                         unsigned index = 0) {
    InterfaceReading r;
    r.name = name;
    r.index = index;
    r.total_received_bytes = rx;
    r.total_transmitted_bytes = tx;
    return r;
}

// The second reading decides which interfaces exist and in what order; the first one only supplies
// the earlier counts. `new0` has no earlier count, so it reports 0 moved bytes and not its total
// of 70.
TEST(NetworkRule, PairReadings) {
    std::vector<InterfaceReading> first = {reading("eth0", 1000, 500), reading("gone0", 1, 1),
                                           reading("reset0", 900, 900)};
    std::vector<InterfaceReading> second = {reading("new0", 70, 80), reading("reset0", 100, 950),
                                            reading("eth0", 52200, 1500)};
    // Set in the second reading only, so finding it in the sample below shows that the descriptive
    // fields come from there.
    second[2].mac = {1, 2, 3, 4, 5, 6};
    std::vector<InterfaceSample> samples = core::pair_readings(first, std::move(second), milliseconds(400));
    ASSERT_EQ(samples.size(), 3u);  // gone0 is dropped; the second reading's order holds
    EXPECT_EQ(samples[0].reading.name, "new0");
    EXPECT_EQ(samples[0].received_bytes_since_previous, 0u);
    EXPECT_EQ(samples[0].transmitted_bytes_since_previous, 0u);
    EXPECT_EQ(samples[1].reading.name, "reset0");
    EXPECT_EQ(samples[1].received_bytes_since_previous, 0u);  // went backwards
    // The two directions are judged separately: received bytes fell from 900 to 100 and count as
    // 0, while transmitted bytes rose from 900 to 950 and still count as 50.
    EXPECT_EQ(samples[1].transmitted_bytes_since_previous, 50u);
    EXPECT_EQ(samples[2].reading.name, "eth0");
    EXPECT_EQ(samples[2].received_bytes_since_previous, 51200u);
    EXPECT_EQ(samples[2].transmitted_bytes_since_previous, 1000u);
    EXPECT_EQ(samples[2].reading.mac, (core::MacAddress{1, 2, 3, 4, 5, 6}));
    for (const InterfaceSample& sample : samples) EXPECT_EQ(sample.interval, milliseconds(400));

    // The records' rates are over the 400 ms the pairing was told of.
    std::vector<NetworkInfo> all = NetworkInfo::all_from(samples);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].download, 0);
    EXPECT_EQ(all[2].name, "eth0");
    // 52200 − 1000 = 51200 bytes is 50 KiB, and 50 / 0.4 s = 125. For the upload, 1000 bytes over
    // the same time give 2.4414, rounded to 2.44.
    EXPECT_EQ(all[2].download, 125);
    EXPECT_EQ(all[2].upload, 2.44);
}

// Two readings belong together only if both name and index agree. A name that comes back with
// another index is a new interface, so its counters must not be subtracted from those of the old
// one.
TEST(NetworkRule, PairingByRawNameAndIndex) {
    const std::optional<std::uint64_t> none;
    const struct {
        const char* what;
        InterfaceReading before, after;
        std::uint64_t rx, tx;  // moved
        double total_download;
    } cases[] = {
        {"both read", reading("eth0", 1000, 10, 2), reading("eth0", 3000, 20, 2), 2000, 10, 0},
        // A failed first read is not a count of 0: no spike of the whole total.
        {"rx missing first", reading("lo", none, 10, 1), reading("lo", 5ull << 30, 20, 1), 0, 10, 5120},
        {"rx missing second", reading("lo", 1000, 10, 1), reading("lo", none, 20, 1), 0, 10, 0},
        {"both missing", reading("tun0", none, none, 3), reading("tun0", none, none, 3), 0, 0, 0},
        {"index differs: a new interface", reading("eth0", 1000, 10, 2), reading("eth0", 3000, 20, 7), 0, 0, 0},
        {"name differs", reading("eth0", 1000, 10, 2), reading("eth1", 3000, 20, 2), 0, 0, 0},
    };
    // One interface goes in on each side, so exactly one sample must come out even when the two do
    // not match. A counter missing on either side gives a difference of 0 for that direction and
    // leaves the other direction alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto samples = core::pair_readings({c.before}, {c.after}, milliseconds(100));
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].received_bytes_since_previous, c.rx);
        EXPECT_EQ(samples[0].transmitted_bytes_since_previous, c.tx);
        // The total comes from the second reading by itself: with the first count missing, 5 ×
        // 2^30 bytes still show as 5120 MiB. If the second count is missing, the total is 0.
        EXPECT_EQ(NetworkInfo::all_from(samples)[0].total_download, c.total_download);
    }

    // Two names that differ only in invalid bytes read the same as UTF-8 but
    // keep their own counters.
    const std::string a = "a\xff"
                          "b",
                      b = "a\xfe"
                          "b";
    // The second list is in the opposite order, so neither position nor cleaned-up text can pair
    // these correctly. Matching by the displayed name could set 51024 against 1000 and report
    // 50024 bytes; the raw names give 1024 for both. The literals above are split because `\xff`
    // followed directly by `b` would be read as one longer hex escape.
    auto samples = core::pair_readings({reading(a, 1000, 0), reading(b, 50000, 0)},
                                       {reading(b, 51024, 0), reading(a, 2024, 0)}, milliseconds(100));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].received_bytes_since_previous, 1024u);
    EXPECT_EQ(samples[1].received_bytes_since_previous, 1024u);
    std::vector<NetworkInfo> all = NetworkInfo::all_from(samples);
    EXPECT_EQ(all[0].name,
              "a\xef\xbf\xbd"
              "b");  // U+FFFD in the record
    // The invalid byte is replaced only when the record is made, after pairing, so two records may
    // share a name. Each moved 1 KiB in 100 ms, hence 10 KiB/s.
    EXPECT_EQ(all[0].name, all[1].name);
    EXPECT_EQ(all[0].download, 10);
    EXPECT_EQ(all[1].download, 10);
}

// Counters read while the process was descheduled would not belong to one moment, so a slow
// attempt is repeated. The cases show a retry ending at the first quick attempt, and giving up
// after four, with the quickest of them kept.
TEST(NetworkRule, CountersTakenInOneStretch) {
    using std::chrono::microseconds;
    // Each case: the longest counter read of each attempt, the attempt kept,
    // and how many were made.
    const struct {
        const char* what;
        std::vector<microseconds> spans;
        int kept, made;
    } cases[] = {
        {"within the limit: once", {microseconds(400)}, 0, 1},
        {"descheduled, then not", {microseconds(60000), microseconds(300)}, 1, 2},
        {"descheduled twice", {microseconds(90000), microseconds(40000), microseconds(500)}, 2, 3},
        {"never in one stretch: the shortest",
         {microseconds(90000), microseconds(30000), microseconds(80000), microseconds(70000)},
         1,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int made = 0;
        auto read = [&] {
            // The attempt's own number is the value handed back, so the result says which attempt
            // was kept. `at` throws if more attempts are made than the case lists, which would
            // also fail the test.
            int attempt = made++;
            return std::make_pair(attempt, std::chrono::steady_clock::duration(c.spans.at(attempt)));
        };
        EXPECT_EQ(core::read_in_one_stretch(read), c.kept);
        EXPECT_EQ(made, c.made);
    }
}

// The third argument of `pair_readings` is only a fallback for interfaces that lack a time in one
// of the readings.
TEST(NetworkRule, EachInterfaceOverItsOwnInterval) {
    // A long table comes in parts read at different times: each interface's
    // rate is over the time between its own two counters.
    using Clock = std::chrono::steady_clock;
    // This is the clock's epoch, and it must still count as a real time: `a` has to get 100 ms,
    // not the 50 ms fallback. `c1` is given no time at all.
    const Clock::time_point t0{};
    InterfaceReading a1 = reading("a", 0, 0, 1), b1 = reading("b", 0, 0, 2), c1 = reading("c", 0, 0, 3);
    a1.counters_taken = t0;
    b1.counters_taken = t0 + milliseconds(30);
    InterfaceReading a2 = reading("a", 10240, 0, 1), b2 = reading("b", 10240, 0, 2), c2 = reading("c", 10240, 0, 3);
    a2.counters_taken = t0 + milliseconds(100);
    b2.counters_taken = t0 + milliseconds(230);
    c2.counters_taken = t0 + milliseconds(100);
    auto samples = core::pair_readings({a1, b1, c1}, {a2, b2, c2}, milliseconds(50));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].interval, milliseconds(100));
    // 230 − 30 = 200 ms, although the window passed in was 50 ms.
    EXPECT_EQ(samples[1].interval, milliseconds(200));
    EXPECT_EQ(samples[2].interval, milliseconds(50));  // no time in the first reading: the window's
    std::vector<NetworkInfo> all = NetworkInfo::all_from(samples);
    // The same 10240 bytes, or 10 KiB, moved on all three; only the intervals of 100, 200 and 50
    // ms make the rates differ.
    EXPECT_EQ(all[0].download, 100);
    EXPECT_EQ(all[1].download, 50);
    EXPECT_EQ(all[2].download, 200);
}

// `from_data` takes the rates as given, upload first, and works out only the totals from the
// reading. Transmitted and received totals differ here so that a swap of the two would show: 2^30
// bytes sent make 1024 MiB.
TEST(NetworkRule, RecordFromData) {
    InterfaceSample entry;
    entry.reading = reading("en0", 123456789, 1073741824ull);
    entry.reading.mac = {0x0a, 0x00, 0x27, 0x00, 0x00, 0x0b};
    entry.reading.ip_networks = {v4("192.168.1.20", 24), v6("fe80::1", 64)};
    NetworkInfo info = NetworkInfo::from_data("en0", entry, 1.5, 2.25);
    EXPECT_EQ(info.name, "en0");
    EXPECT_EQ(info.upload, 1.5);
    EXPECT_EQ(info.download, 2.25);
    EXPECT_EQ(info.total_upload, 1024);
    EXPECT_EQ(info.total_download, 117.74);
    EXPECT_EQ(info.mac, entry.reading.mac);
    ASSERT_EQ(info.ip_networks.size(), 2u);
    EXPECT_EQ(core::ip_address_text(info.ip_networks[0]), "192.168.1.20");
    EXPECT_EQ(info.ip_networks[0].prefix_length, 24);
    EXPECT_EQ(core::ip_address_text(info.ip_networks[1]), "fe80::1");
    EXPECT_EQ(info.ip_networks[1].prefix_length, 64);
}

TEST(NetworkRule, IPv4AddressesComeBeforeIPv6OnesInTheSystemsOrder) {
    // Windows lists an adapter's IPv6 addresses first; the record has Linux's order.
    InterfaceSample entry;
    entry.reading = reading("Ethernet", 0, 0);
    entry.reading.ip_networks = {v6("fe80::1", 64), v4("192.168.1.20", 24), v6("2001:db8::5", 64),
                                 v4("10.0.0.7", 8)};
    NetworkInfo info = NetworkInfo::from_data("Ethernet", entry, 0, 0);
    std::vector<std::string> order;
    for (const IpNetwork& network : info.ip_networks) order.push_back(core::ip_address_text(network));
    EXPECT_EQ(order, (std::vector<std::string>{"192.168.1.20", "10.0.0.7", "fe80::1", "2001:db8::5"}));
}

// A sampled interface: `ip` is "4", "6", "46" or "" for its addresses.
InterfaceSample sample(const char* name, const char* ip, std::uint64_t tx, std::uint64_t rx) {
    // The last two arguments are bytes sent, then bytes received, the reverse of `reading`. The
    // interval keeps its default, and the rates expected further down (51200 bytes giving 500)
    // hold for 100 ms.
    InterfaceSample s;
    s.reading.name = name;
    // 10 MiB, so that `total_download` reads exactly 10 in the chosen record.
    s.reading.total_received_bytes = 10 * 1048576;
    s.reading.mac = {2, 0, 0, 0, 0, 1};
    std::string kinds = ip;
    if (kinds.find('4') != std::string::npos) s.reading.ip_networks.push_back(v4("10.0.0.2", 24));
    if (kinds.find('6') != std::string::npos) s.reading.ip_networks.push_back(v6("fe80::2", 64));
    s.transmitted_bytes_since_previous = tx;
    s.received_bytes_since_previous = rx;
    return s;
}

// A candidate needs an IPv4 address and a name that is not a loopback name. Among the candidates
// the first with traffic wins, however little it moved; if all are idle, the first one is taken.
// The name rules are case-sensitive: `low0` and `xloopback1` are passed over, `LOOPBACK0` is not.
TEST(NetworkRule, CurrentNetworkSelection) {
    // Sent and received bytes are added in 64 bits, so 2^63 + 2^63 comes to 0 and that interface
    // counts as idle; `en1` with a single byte is then preferred.
    const std::uint64_t half = 1ull << 63;
    const struct {
        const char* what;
        std::vector<InterfaceSample> list;
        const char* chosen;  // "Unknown": the placeholder
    } cases[] = {
        {"lo0 is never chosen", {sample("lo0", "4", 100, 100)}, "Unknown"},
        {"names starting lo", {sample("low0", "4", 1, 1), sample("llw0", "4", 1, 1)}, "llw0"},
        {"loopback anywhere", {sample("xloopback1", "4", 1, 1), sample("LOOPBACK0", "4", 1, 1)}, "LOOPBACK0"},
        {"Loopback prefix", {sample("Loopback Pseudo-Interface 1", "4", 1, 1)}, "Unknown"},
        {"IPv6 only never", {sample("en0", "6", 1000, 1000), sample("en1", "46", 0, 0)}, "en1"},
        {"no address never", {sample("en0", "", 1000, 1000)}, "Unknown"},
        {"traffic on the second only", {sample("en0", "4", 0, 0), sample("en1", "4", 0, 1)}, "en1"},
        {"both idle: the first", {sample("en0", "46", 0, 0), sample("en1", "4", 0, 0)}, "en0"},
        {"both busy: the first", {sample("en0", "4", 5, 0), sample("en1", "4", 500, 500)}, "en0"},
        {"counts that wrap to 0 are idle", {sample("en0", "4", half, half), sample("en1", "4", 1, 0)}, "en1"},
        {"nothing at all", {}, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NetworkInfo::current_from(c.list).name, c.chosen);
    }

    // The chosen record carries its rates and all its addresses.
    NetworkInfo busy = NetworkInfo::current_from({sample("en0", "4", 0, 0), sample("en1", "46", 1000, 51200)});
    EXPECT_EQ(busy.upload, 9.77);
    EXPECT_EQ(busy.download, 500);
    EXPECT_EQ(busy.total_download, 10);
    ASSERT_EQ(busy.ip_networks.size(), 2u);
    EXPECT_TRUE(busy.ip_networks[1].is_ipv6);

    // Traffic and an IPv4 address do not help a loopback interface. With no candidate left the
    // caller gets a placeholder record with zero values, not an error.
    NetworkInfo none = NetworkInfo::current_from({sample("lo", "46", 9, 9)});
    EXPECT_EQ(none.name, "Unknown");
    EXPECT_TRUE(none.ip_networks.empty());
    EXPECT_EQ(none.upload + none.download + none.total_upload + none.total_download, 0);
    EXPECT_EQ(core::mac_address_text(none.mac), "00:00:00:00:00:00");

    // The second argument asks for traffic: with true an idle interface is no match and the result
    // is empty, with false the same interface is found.
    EXPECT_FALSE(NetworkInfo::find_active_network({sample("en0", "4", 0, 0)}, true).has_value());
    EXPECT_TRUE(NetworkInfo::find_active_network({sample("en0", "4", 0, 0)}, false).has_value());
}

namespace nb = netlink_builder;
namespace ls = core::linux_source;

// Checks what a link message yields when attributes are missing, doubled, too short or oddly
// sized. Missing statistics must come out as empty optionals, never as 0, because pairing treats
// the two differently. A link address that is not 6 bytes long leaves the MAC at zero.
TEST(NetlinkMessages, Links) {
    rtnl_link_stats stats32{};
    // Fits in 32 unsigned bits but not in 32 signed ones, so a signed conversion on the way would
    // show.
    stats32.rx_bytes = 4000000000u;
    stats32.tx_bytes = 7;
    const unsigned char mac[6] = {0xa4, 0x83, 0xe7, 0x0b, 0x5c, 0x01};
    const unsigned char ib[20] = {0x80, 0, 0x02, 0x48};
    const unsigned char ipip[4] = {10, 0, 0, 1};

    nb::Message eth0 = nb::link(2, "eth0");
    // The helper returns `eth0` itself, so the chained call adds the address to the same message.
    nb::stats64(eth0, 5000000000ull, 123456789ull).attribute(IFLA_ADDRESS, mac, 6);
    // Both forms: the 64-bit counters win.
    eth0.attribute(IFLA_STATS, &stats32, sizeof stats32);
    nb::Message old = nb::link(3, "old0");
    old.attribute(IFLA_STATS, &stats32, sizeof stats32);
    nb::Message infiniband = nb::link(4, "ib0");
    nb::stats64(infiniband, UINT64_MAX, 0).attribute(IFLA_ADDRESS, ib, sizeof ib);
    nb::Message tunnel = nb::link(5, "tun0");
    tunnel.attribute(IFLA_ADDRESS, ipip, sizeof ipip);  // no statistics at all
    nb::Message short_stats = nb::link(6, "short0");
    // Three bytes cannot fill the statistics struct, so no counters may be taken from it, not even
    // partly.
    short_stats.attribute(IFLA_STATS64, "\1\2\3", 3);
    // Built by hand because `link` ends its names with a NUL. Here the attribute's length alone
    // tells where "wg0" ends.
    ifinfomsg eight{};
    eight.ifi_index = 8;
    nb::Message unterminated(RTM_NEWLINK, &eight, sizeof eight);
    unterminated.text(IFLA_IFNAME, "wg0", false);
    // A flag bit on the type still names the attribute.
    nb::Message flagged = nb::link(9, "flag0");
    rtnl_link_stats64 flagged_stats{};
    flagged_stats.rx_bytes = 11;
    // The parser has to mask the flag bits off before it compares the type; otherwise these
    // counters would go unnoticed.
    flagged.attribute(IFLA_STATS64 | NLA_F_NESTED, &flagged_stats, sizeof flagged_stats);

    const struct {
        const char* what;
        std::string message;
        unsigned index;
        const char* name;
        std::optional<std::uint64_t> rx, tx;
        const char* mac;
    } cases[] = {
        {"64-bit counters and a MAC", eth0.bytes(), 2, "eth0", 5000000000ull, 123456789ull, "a4:83:e7:0b:5c:01"},
        {"only 32-bit counters", old.bytes(), 3, "old0", 4000000000ull, 7, "00:00:00:00:00:00"},
        {"20-byte link address", infiniband.bytes(), 4, "ib0", UINT64_MAX, 0, "00:00:00:00:00:00"},
        {"4-byte address, no stats", tunnel.bytes(), 5, "tun0", std::nullopt, std::nullopt, "00:00:00:00:00:00"},
        {"statistics cut short", short_stats.bytes(), 6, "short0", std::nullopt, std::nullopt, "00:00:00:00:00:00"},
        {"name without its NUL", unterminated.bytes(), 8, "wg0", std::nullopt, std::nullopt, "00:00:00:00:00:00"},
        {"flag bits on the type", flagged.bytes(), 9, "flag0", 11, 0, "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto link = ls::parse_link_message(c.message);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->index, c.index);
        EXPECT_EQ(link->name, c.name);
        EXPECT_EQ(link->rx_bytes, c.rx);
        EXPECT_EQ(link->tx_bytes, c.tx);
        EXPECT_EQ(core::mac_address_text(link->mac), c.mac);
    }

    // A last attribute longer than what is left of the message is not read.
    std::string cut = eth0.bytes();
    // The cut falls inside the 32-bit statistics, the last attribute. The header still states the
    // old length, so the parser must go by the bytes it was handed. What came before the cut
    // remains valid, so the link is still returned.
    cut.resize(cut.size() - 4);
    auto link = ls::parse_link_message(cut);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->rx_bytes, 5000000000ull);

    // Not a link, or too short for one.
    EXPECT_FALSE(ls::parse_link_message(nb::address(AF_INET, 1, 8, ipip).bytes()).has_value());
    // The 16-byte header is whole, but only 4 of the 16 bytes of `ifinfomsg` follow it.
    EXPECT_FALSE(ls::parse_link_message(eth0.bytes().substr(0, NLMSG_HDRLEN + 4)).has_value());
    EXPECT_FALSE(ls::parse_link_message("").has_value());
}

// `IFA_LOCAL` is taken when present and `IFA_ADDRESS` otherwise. The address must be as long as
// its family demands, or the message yields nothing. A prefix longer than the family allows is cut
// back, so /40 on IPv4 becomes /32, and a missing label is an empty string.
TEST(NetlinkMessages, Addresses) {
    unsigned char v4a[4], v4b[4], v6a[16];
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.20", v4a), 1);
    ASSERT_EQ(inet_pton(AF_INET, "10.0.0.9", v4b), 1);
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", v6a), 1);
    ifaddrmsg packet{};
    packet.ifa_family = AF_PACKET;
    ifaddrmsg bare{};
    bare.ifa_family = AF_INET;
    // Inside this test the name hides the `v6` helper, which is why the addresses here are raw
    // bytes from `inet_pton`.
    ifaddrmsg v6{};
    v6.ifa_family = AF_INET6;
    nb::Message wrong_length(RTM_NEWADDR, &v6, sizeof v6);
    wrong_length.attribute(IFA_ADDRESS, v4a, 4);
    nb::Message other_family(RTM_NEWADDR, &packet, sizeof packet);
    other_family.attribute(IFA_ADDRESS, v4a, 4);
    const struct {
        const char* what;
        std::string message;
        const char* text;  // nullptr: not an address
        int prefix;
        const char* label;
    } cases[] = {
        {"IPv4 with its label", nb::address(AF_INET, 2, 24, v4a, v4a, "eth0").bytes(), "192.168.1.20", 24, "eth0"},
        // Point-to-point: IFA_ADDRESS is the far end, IFA_LOCAL our own.
        {"point-to-point", nb::address(AF_INET, 3, 32, v4b, v4a, "ppp0").bytes(), "192.168.1.20", 32, "ppp0"},
        {"IPv6 without IFA_LOCAL", nb::address(AF_INET6, 2, 64, v6a).bytes(), "fe80::1", 64, ""},
        {"prefix beyond the family", nb::address(AF_INET, 2, 40, v4a).bytes(), "192.168.1.20", 32, ""},
        {"IPv6 /0", nb::address(AF_INET6, 2, 0, v6a).bytes(), "fe80::1", 0, ""},
        {"IPv6 carrying 4-byte addresses", wrong_length.bytes(), nullptr, 0, ""},
        {"another family", other_family.bytes(), nullptr, 0, ""},
        {"no address attribute", nb::Message(RTM_NEWADDR, &bare, sizeof bare).bytes(), nullptr, 0, ""},
        {"a link message", nb::link(1, "lo").bytes(), nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto address = ls::parse_address_message(c.message);
        // An ASSERT, because the lines after it read the result; cases that expect no address stop
        // at the `continue`.
        ASSERT_EQ(address.has_value(), c.text != nullptr);
        if (!address) continue;
        EXPECT_EQ(core::ip_address_text(address->network), c.text);
        EXPECT_EQ(address->network.prefix_length, c.prefix);
        EXPECT_EQ(address->label, c.label);
    }
}

// A dump answer arrives as datagrams holding several messages. The walk hands on those that match
// the sequence number and type, and reports whether the end came, whether the table changed
// meanwhile, and an error as a positive errno.
TEST(NetlinkMessages, DumpDatagrams) {
    // Works on a copy of finished bytes, since `link` and `address` offer no way to choose a
    // sequence number. The fields go through `memcpy` so that no header struct is laid over the
    // string's buffer, and the extra flags are added to those already set.
    auto with_sequence = [](std::string message, std::uint32_t sequence, std::uint16_t extra_flags = 0) {
        std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, sizeof sequence);
        std::uint16_t flags;
        std::memcpy(&flags, message.data() + offsetof(nlmsghdr, nlmsg_flags), sizeof flags);
        flags = static_cast<std::uint16_t>(flags | extra_flags);
        std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_flags), &flags, sizeof flags);
        return message;
    };
    // The end marker carries a status as its payload: 0 for success or a negative errno.
    auto done = [](std::uint32_t sequence, int code) {
        return nb::Message(NLMSG_DONE, &code, sizeof code, sequence).bytes();
    };
    // An error answer stands alone, so it is built with flags 0 instead of the multipart default.
    // Code 0 in it is an acknowledgement: it ends the exchange without an error.
    auto error = [](std::uint32_t sequence, int code) {
        nlmsgerr body{};
        body.error = code;
        return nb::Message(NLMSG_ERROR, &body, sizeof body, sequence, 0).bytes();
    };
    const std::string lo = with_sequence(nb::link(1, "lo").bytes(), 7);
    const std::string eth0 = with_sequence(nb::link(2, "eth0").bytes(), 7);
    // The interrupted flag sits on one link in the middle; it has to be remembered to the end of
    // the walk, and the link itself is still handed on.
    const std::string changed = with_sequence(nb::link(3, "wg0").bytes(), 7, NLM_F_DUMP_INTR);
    const std::string stale = with_sequence(nb::link(4, "old0").bytes(), 6);
    // The address is passed as a plain pointer and 4 bytes are read from it, so the zero bytes
    // within the literal do not cut it short.
    const std::string address = with_sequence(nb::address(AF_INET, 1, 8, "\x7f\0\0\1").bytes(), 7);

    // For damage midway, the messages before it are still handed on and the error is EPROTO.
    // INT_MIN gives EPROTO too, as it has no positive counterpart in an int. Messages of sequence
    // 6 are skipped whole, so neither the end marker nor the error they carry affects our dump.
    const struct {
        const char* what;
        std::string datagram;
        std::vector<unsigned> indexes;  // links handed on
        bool done, interrupted;
        int error;
    } cases[] = {
        {"two links, more to come", lo + eth0, {1, 2}, false, false, 0},
        {"the end", eth0 + done(7, 0), {2}, true, false, 0},
        {"an error at the end", done(7, -ENOMEM), {}, true, false, ENOMEM},
        {"an error answer", error(7, -EPERM), {}, true, false, EPERM},
        {"a code that is no errno", done(7, INT_MIN), {}, true, false, EPROTO},
        {"an acknowledgement", error(7, 0), {}, true, false, 0},
        {"changed while dumped", lo + changed + done(7, 0), {1, 3}, true, true, 0},
        {"another sequence is not ours", stale + done(6, -EIO) + lo, {1}, false, false, 0},
        {"another message type", address + lo, {1}, false, false, 0},
        {"a header cut short", lo + std::string(8, '\0'), {1}, false, false, EPROTO},
        {"a length beyond the datagram", lo.substr(0, lo.size() - 4), {}, false, false, EPROTO},
        {"a length below the header", std::string("\4\0\0\0\0\0\0\0\7\0\0\0\0\0\0\0", 16), {}, false, false, EPROTO},
        {"empty", "", {}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned> indexes;
        ls::DumpProgress progress = ls::walk_dump_datagram(c.datagram, 7, RTM_NEWLINK, [&](std::string_view m) {
            // `value()` throws if the callback gets something that is not a link, so handing on
            // the address message would fail the test and not merely miscount.
            indexes.push_back(ls::parse_link_message(m).value().index);
        });
        EXPECT_EQ(indexes, c.indexes);
        EXPECT_EQ(progress.done, c.done);
        EXPECT_EQ(progress.interrupted, c.interrupted);
        EXPECT_EQ(progress.error, c.error);
    }
}

// A link as the parser would return it, with both counters present and the MAC left at its
// default.
ls::LinkMessage link_of(unsigned index, const char* name, std::uint64_t rx = 0) {
    ls::LinkMessage link;
    link.index = index;
    link.name = name;
    link.rx_bytes = rx;
    link.tx_bytes = 0;
    return link;
}

// Links decide which interfaces exist; addresses are attached by index. An address whose label
// differs from the link's name gets an entry of its own, placed right after its interface. An
// empty label, as on the IPv6 addresses here, means the link's own entry.
TEST(NetlinkMessages, InterfacesInIndexOrderWithTheirAddresses) {
    std::vector<ls::LinkMessage> links = {link_of(2, "eth0", 5000), link_of(1, "lo", 7), link_of(3, "wg0"),
                                          link_of(4, "a\xff")};
    links[0].mac = {2, 0, 0, 0, 0, 1};
    const std::vector<ls::AddressMessage> addresses = {
        {2, "eth0", v4("192.168.1.20", 24)},
        {2, "eth0:1", v4("192.168.1.21", 24)},  // an alias label: its own entry
        {1, "lo", v4("127.0.0.1", 8)},
        {2, "", v6("fe80::1", 64)},
        {2, "eth0", v4("192.168.1.20", 24)},  // listed twice, kept once
        {2, "eth0", v4("192.168.1.20", 16)},  // the same address with another prefix
        {2, "", v6("fd00::1", 0)},
        {2, "eth0:1", v4("192.168.1.22", 24)},
        {2, "eth0:0", v4("192.168.1.23", 24)},  // a later label comes after the earlier one
        {9, "gone0", v4("10.9.9.9", 8)},        // its link went between the dumps
        {1, "", v6("::1", 128)},
    };
    // The links come in as 2, 1, 3, 4 and must leave in index order. The labels keep the order
    // they were first seen in, so `eth0:1` stays ahead of `eth0:0`. Index 9 has no link, so its
    // address is dropped.
    std::vector<InterfaceReading> readings = ls::assemble_interfaces(std::move(links), addresses);
    std::vector<std::string> names;
    for (const auto& r : readings) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "eth0:1", "eth0:0", "wg0", "a\xff"}));

    const InterfaceReading& eth0 = readings[1];
    EXPECT_EQ(eth0.index, 2u);
    EXPECT_EQ(eth0.total_received_bytes, 5000u);
    EXPECT_EQ(eth0.mac, (core::MacAddress{2, 0, 0, 0, 0, 1}));
    std::vector<std::string> texts;
    for (const IpNetwork& n : eth0.ip_networks) {
        texts.push_back(core::ip_address_text(n) + "/" + std::to_string(n.prefix_length));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.20/24", "fe80::1/64", "192.168.1.20/16", "fd00::1/0"}));

    const InterfaceReading& alias = readings[2];
    EXPECT_EQ(alias.index, 2u);
    EXPECT_FALSE(alias.total_received_bytes.has_value());  // a label has no counters of its own
    EXPECT_EQ(alias.mac, core::MacAddress{});
    ASSERT_EQ(alias.ip_networks.size(), 2u);
    EXPECT_EQ(core::ip_address_text(alias.ip_networks[1]), "192.168.1.22");
    EXPECT_EQ(readings[0].ip_networks.size(), 2u);
    // `wg0` has no address and is still listed.
    EXPECT_TRUE(readings[4].ip_networks.empty());

    // Without links there are no interfaces, however many addresses were read.
    EXPECT_TRUE(ls::assemble_interfaces({}, addresses).empty());
}

// Lists the interfaces through sysfs, a path separate from netlink, so the two can be held against
// each other. An unreadable directory gives an empty set.
std::set<std::string> sysfs_interface_names() {
    std::set<std::string> names;
    DIR* dir = opendir("/sys/class/net");
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Compares the netlink reading with sysfs on whatever machine runs the test. It relies on the set
// of interfaces staying the same while it runs.
TEST(NetReader, ThisMachine) {
    auto rx_bytes = [](const std::string& name) {
        return core::detail::read_u64_file("/sys/class/net/" + name + "/statistics/rx_bytes").value_or(0);
    };

    std::map<std::string, std::uint64_t> rx_before;
    // Must be read before the netlink reading, as these counts are its lower bound. The upper
    // bound is read afterwards in the loop: if sysfs says 100 before and 180 after, the reading
    // must lie from 100 to 180.
    for (const std::string& name : sysfs_interface_names()) rx_before[name] = rx_bytes(name);
    std::vector<InterfaceReading> readings = core::platform::read_network_interfaces();
    std::set<std::string> names;
    unsigned last_index = 0;
    for (const InterfaceReading& r : readings) {
        // An address label (eth0:1) has no sysfs directory of its own.
        if (r.name.find(':') != std::string::npos) continue;
        names.insert(r.name);
        auto index = core::detail::read_u64_file("/sys/class/net/" + r.name + "/ifindex");
        ASSERT_TRUE(index.has_value()) << r.name;
        EXPECT_EQ(r.index, *index) << r.name;
        // Strictly greater, starting from 0, so this also rules out index 0 and the same link
        // listed twice.
        EXPECT_GT(*index, last_index) << "not in interface-index order at " << r.name;
        last_index = static_cast<unsigned>(*index);
        // Counters only grow: what we read lies between two reads of sysfs.
        ASSERT_TRUE(r.total_received_bytes.has_value()) << r.name;
        EXPECT_GE(*r.total_received_bytes, rx_before[r.name]) << r.name;
        EXPECT_LE(*r.total_received_bytes, rx_bytes(r.name)) << r.name;
    }
    EXPECT_EQ(names, sysfs_interface_names());
}

// Runs `body` in a child process in a network namespace of its own and
// returns what it wrote; nothing when namespaces cannot be made here.
std::optional<std::string> in_own_network_namespace(const std::function<std::string()>& body) {
    // The result comes back through this pipe, since a forked child shares no variables with the
    // parent. The work is done in a child because `unshare` moves the calling process into the new
    // namespace, and the test runner itself has to stay in the old one.
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // Doubles as the signal for a failed `unshare`, so `body` must not return this exact text.
        std::string text = "no namespace";
        if (unshare(CLONE_NEWNET) == 0) {
            // An exception must not leave the child's copy of the test runner's stack; it travels
            // to the parent as text and fails the comparison there.
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("threw: ") + e.what();
            }
        }
        (void)!write(out[1], text.data(), text.size());
        // Skips the exit handlers and the flushing of stdio buffers inherited from the parent,
        // which would otherwise print pending output twice.
        _exit(0);
    }
    // As long as the parent holds a write end of its own, the read loop below would never see the
    // end of the stream.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    // Comes after the reading: a child blocked on a full pipe could not exit, and waiting for it
    // first would hang both. This call also reaps the child.
    waitpid(child, &status, 0);
    if (text == "no namespace") return std::nullopt;
    return text;
}

// Feeds the commands to `ip` as a here-document, with the shell running in the caller's namespace.
// `commands` must end with a newline, or the closing EOF would not stand on a line of its own. The
// quotes around the first EOF keep the shell from expanding anything in the text.
bool run_ip_batch(const std::string& commands) {
    std::string line = "ip -batch - <<'EOF'\n" + commands + "EOF\n";
    return std::system(line.c_str()) == 0;
}

// What a sampled list says, one interface a line: name, then its addresses.
std::string describe(const std::vector<InterfaceSample>& samples) {
    std::string text;
    for (const InterfaceSample& s : samples) {
        text += s.reading.name;
        for (const IpNetwork& n : s.reading.ip_networks) {
            // IPv6 addresses are left out because the kernel can assign link-local ones by itself,
            // and the expected text could not foresee them.
            if (!n.is_ipv6) text += " " + core::ip_address_text(n) + "/" + std::to_string(n.prefix_length);
        }
        text += "\n";
    }
    return text;
}

// The list that `close` returns must describe the system at the end of the window, not at its
// start. Failures inside the child are returned as text, so a failed `ip` call shows up in the
// comparison instead of passing as a skip.
TEST(NetReader, ChangesDuringTheWindowShowInTheSecondReading) {
    auto result = in_own_network_namespace([] {
        if (!run_ip_batch(
                "link add gone0 type veth peer name gone1\n"
                "link add keep0 type veth peer name keep1\naddr add 10.77.0.1/24 dev keep0\nlink set keep0 up\n"
                "link add old0 type veth peer name old1\naddr add 10.77.1.1/24 dev old0\n"))
            return std::string("setup failed");
        std::string text;
        {
            // `open` takes the first reading and `close` the second. `close` is called on an
            // rvalue and uses the window up, so each step below opens a new one.
            core::NetworkWindow window = core::NetworkWindow::open();
            // Inside the window: an address replaced, an interface renamed,
            // one removed.
            if (!run_ip_batch("addr del 10.77.0.1/24 dev keep0\naddr add 10.77.0.9/24 dev keep0\n"
                              "link set old0 name new0\nlink del gone0\n"))
                return std::string("change failed");
            // Removing `gone0` takes its veth peer `gone1` along, so neither is expected. `old0`
            // appears under its new name and keeps its address.
            text += describe(std::move(window).close());
        }
        {
            core::NetworkWindow window = core::NetworkWindow::open();
            // The reverse case: an interface born within the window has no first reading, yet it
            // must be listed, together with its peer.
            if (!run_ip_batch("link add added0 type veth peer name added1\n")) return std::string("add failed");
            text += "then\n" + describe(std::move(window).close());
        }
        {
            // The only IPv4 address that made keep0 the current network goes
            // during the window: no interface qualifies any more.
            core::NetworkWindow window = core::NetworkWindow::open();
            if (!run_ip_batch("addr flush dev keep0\naddr flush dev new0\n")) return std::string("flush failed");
            text += "current " + NetworkInfo::current_from(std::move(window).close()).name + "\n";
        }
        return text;
    });
    // Empty only when the child could not get a namespace; any later trouble has text to compare.
    if (!result) GTEST_SKIP() << "network namespaces need root";
    EXPECT_EQ(*result,
              "lo\n"
              "keep1\n"
              "keep0 10.77.0.9/24\n"
              "old1\n"
              "new0 10.77.1.1/24\n"
              "then\n"
              "lo\n"
              "keep1\n"
              "keep0 10.77.0.9/24\n"
              "old1\n"
              "new0 10.77.1.1/24\n"
              "added1\n"
              "added0\n"
              "current Unknown\n");
}

TEST(NetReader, ListFailureIsAnError) {
    // With no descriptor left there is no netlink socket: that must not pass
    // for "no interfaces".
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A small soft limit keeps the number of files to open low. The hard limit is untouched, so
    // the old soft limit can be restored without privileges.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    // Opens files until `open` fails, which leaves no descriptor free for the socket.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
    // Holds the exception past the catch block, so that it can be examined once the descriptors
    // are back.
    std::exception_ptr error;
    try {
        core::platform::read_network_interfaces();
    } catch (...) {
        error = std::current_exception();
    }
    // Look at the error only with descriptors back: the sanitizers' runtime
    // needs some of its own.
    for (int fd : fds) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    // Fatal checks wait until the limit is restored: an ASSERT returns at once, and later tests in
    // this process would then run short of descriptors.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const core::CollectionError& e) {
        // The message has to name both the step that failed and the system's reason, here the text
        // for EMFILE.
        EXPECT_STREQ(e.what(), "Failed to list the network interfaces: Too many open files");
    } catch (...) {
        ADD_FAILURE() << "not a CollectionError";
    }
}

}  // namespace
