#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "linux/network_linux.hpp"
#include "system_info_core/date_time.hpp"
#include "system_info_core/network.hpp"

namespace {

namespace core = system_info_core;
using core::InterfaceReading;
using core::InterfaceSample;
using core::IpNetwork;
using core::NetworkInfo;

IpNetwork v4(const char* text, std::uint8_t prefix) {
    IpNetwork network;
    EXPECT_EQ(inet_pton(AF_INET, text, network.address.data()), 1) << text;
    network.prefix_length = prefix;
    return network;
}

IpNetwork v6(const char* text, std::uint8_t prefix) {
    IpNetwork network;
    network.is_ipv6 = true;
    EXPECT_EQ(inet_pton(AF_INET6, text, network.address.data()), 1) << text;
    network.prefix_length = prefix;
    return network;
}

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
        EXPECT_EQ(core::network_rate_kib_per_second(c.bytes), c.rate);
        EXPECT_EQ(core::network_total_mib(c.bytes), c.total);
    }
}

TEST(NetworkRule, PrefixLength) {
    const struct {
        const char* what;
        int family;
        const char* mask;  // nullptr: no netmask
        int prefix;
    } cases[] = {
        {"class C", AF_INET, "255.255.255.0", 24},
        {"host", AF_INET, "255.255.255.255", 32},
        {"all zero", AF_INET, "0.0.0.0", 0},
        {"/31", AF_INET, "255.255.255.254", 31},
        {"a gap", AF_INET, "255.0.255.0", 0},
        {"one stray bit", AF_INET, "255.255.255.1", 0},
        {"none", AF_INET, nullptr, 0},
        {"IPv6 /64", AF_INET6, "ffff:ffff:ffff:ffff::", 64},
        {"IPv6 /128", AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
        {"IPv6 /65", AF_INET6, "ffff:ffff:ffff:ffff:8000::", 65},
        {"IPv6 gap", AF_INET6, "ffff:ffff:0:ffff::", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t mask[16] = {};
        std::size_t length = 0;
        if (c.mask != nullptr) {
            ASSERT_EQ(inet_pton(c.family, c.mask, mask), 1);
            length = c.family == AF_INET ? 4 : 16;
        }
        EXPECT_EQ(core::prefix_length_of_netmask(mask, length), c.prefix);
    }
}

TEST(NetworkText, AddressForms) {
    const struct {
        IpNetwork network;
        const char* text;
    } cases[] = {
        {v4("192.168.1.20", 24), "192.168.1.20"},
        {v4("0.0.0.0", 0), "0.0.0.0"},
        {v6("2001:db8:0:0:0:0:2:1", 64), "2001:db8::2:1"},           // one run of zeros
        {v6("2001:db8:0:0:1:0:0:1", 64), "2001:db8::1:0:0:1"},       // equal runs: the first
        {v6("1:0:0:2:0:0:0:3", 64), "1:0:0:2::3"},                   // the longer run, though later
        {v6("2001:db8:0:1:1:1:1:1", 64), "2001:db8:0:1:1:1:1:1"},    // a single zero group
        {v6("2001:0db8:00a0:000b:0c00:0000:0000:0001", 64), "2001:db8:a0:b:c00::1"},  // leading zeros
        {v6("FE80:0:0:0:0:0:0:ABCD", 64), "fe80::abcd"},             // lower case
        {v6("1:2:3:4:5:6:7:0", 64), "1:2:3:4:5:6:7:0"},
        {v6("1:2:3:4:5:6:0:0", 64), "1:2:3:4:5:6::"},
        {v6("::1", 128), "::1"},
        {v6("::", 0), "::"},
        {v6("::ffff:192.0.2.1", 128), "::ffff:192.0.2.1"},           // IPv4-mapped
        {v6("::fffe:c000:201", 128), "::fffe:c000:201"},             // not mapped
        {v6("::1:ffff:c000:201", 128), "::1:ffff:c000:201"},         // not mapped either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ip_address_text(c.network), c.text);
    }
    EXPECT_EQ(core::mac_address_text({0x0a, 0x00, 0x27, 0x00, 0x00, 0x0b}), "0a:00:27:00:00:0b");
    EXPECT_EQ(core::mac_address_text({0xa4, 0x83, 0xe7, 0x0b, 0x5c, 0x01}), "a4:83:e7:0b:5c:01");
    EXPECT_EQ(core::mac_address_text({}), "00:00:00:00:00:00");
}

InterfaceReading reading(const char* name, std::uint64_t rx, std::uint64_t tx) {
    InterfaceReading r;
    r.name = name;
    r.total_received_bytes = rx;
    r.total_transmitted_bytes = tx;
    return r;
}

TEST(NetworkRule, PairReadings) {
    std::vector<InterfaceReading> first = {reading("eth0", 1000, 500), reading("gone0", 1, 1),
                                           reading("reset0", 900, 900)};
    std::vector<InterfaceReading> second = {reading("new0", 70, 80), reading("reset0", 100, 950),
                                            reading("eth0", 52200, 1500)};
    second[2].mac = {1, 2, 3, 4, 5, 6};
    std::vector<InterfaceSample> samples = core::pair_readings(first, std::move(second));
    ASSERT_EQ(samples.size(), 3u);  // gone0 is dropped; the second reading's order holds
    EXPECT_EQ(samples[0].reading.name, "new0");
    EXPECT_EQ(samples[0].received_bytes_since_previous, 0u);
    EXPECT_EQ(samples[0].transmitted_bytes_since_previous, 0u);
    EXPECT_EQ(samples[1].reading.name, "reset0");
    EXPECT_EQ(samples[1].received_bytes_since_previous, 0u);  // went backwards
    EXPECT_EQ(samples[1].transmitted_bytes_since_previous, 50u);
    EXPECT_EQ(samples[2].reading.name, "eth0");
    EXPECT_EQ(samples[2].received_bytes_since_previous, 51200u);
    EXPECT_EQ(samples[2].transmitted_bytes_since_previous, 1000u);
    EXPECT_EQ(samples[2].reading.mac, (core::MacAddress{1, 2, 3, 4, 5, 6}));

    std::vector<NetworkInfo> all = NetworkInfo::all_from(samples);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].download, 0);
    EXPECT_EQ(all[2].name, "eth0");
    EXPECT_EQ(all[2].download, 500);
    EXPECT_EQ(all[2].upload, 9.77);
}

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

// A sampled interface: `ip` is "4", "6", "46" or "" for its addresses.
InterfaceSample sample(const char* name, const char* ip, std::uint64_t tx, std::uint64_t rx) {
    InterfaceSample s;
    s.reading.name = name;
    s.reading.total_received_bytes = 10 * 1048576;
    s.reading.mac = {2, 0, 0, 0, 0, 1};
    std::string kinds = ip;
    if (kinds.find('4') != std::string::npos) s.reading.ip_networks.push_back(v4("10.0.0.2", 24));
    if (kinds.find('6') != std::string::npos) s.reading.ip_networks.push_back(v6("fe80::2", 64));
    s.transmitted_bytes_since_previous = tx;
    s.received_bytes_since_previous = rx;
    return s;
}

TEST(NetworkRule, CurrentNetworkSelection) {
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

    NetworkInfo none = NetworkInfo::current_from({sample("lo", "46", 9, 9)});
    EXPECT_EQ(none.name, "Unknown");
    EXPECT_TRUE(none.ip_networks.empty());
    EXPECT_EQ(none.upload + none.download + none.total_upload + none.total_download, 0);
    EXPECT_EQ(core::mac_address_text(none.mac), "00:00:00:00:00:00");

    EXPECT_FALSE(NetworkInfo::find_active_network({sample("en0", "4", 0, 0)}, true).has_value());
    EXPECT_TRUE(NetworkInfo::find_active_network({sample("en0", "4", 0, 0)}, false).has_value());
}

TEST(SysfsNetReader, FixtureTree) {
    using core::linux_source::read_sysfs_interface;
    const std::string root = FIXTURES_DIR "/net";
    const struct {
        const char* name;
        std::uint64_t rx, tx;
        const char* mac;
    } cases[] = {
        {"eth0", 5000000000ull, 123456789ull, "a4:83:e7:0b:5c:01"},  // 64-bit counter, upper-case MAC
        {"lo", 3267, 3267, "00:00:00:00:00:00"},
        {"ib0", UINT64_MAX, 0, "00:00:00:00:00:00"},                // 20-byte link address
        {"broken", 0, 0, "00:00:00:00:00:00"},                      // garbled, missing, truncated
        {"absent0", 0, 0, "00:00:00:00:00:00"},
        {"../net/eth0", 0, 0, "00:00:00:00:00:00"},                 // never leaves the directory
        {"..", 0, 0, "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::linux_source::SysfsInterface got = read_sysfs_interface(root, c.name);
        EXPECT_EQ(got.rx_bytes, c.rx);
        EXPECT_EQ(got.tx_bytes, c.tx);
        EXPECT_EQ(core::mac_address_text(got.mac), c.mac);
    }
}

// A hand-built getifaddrs() list.
struct FakeIfaddrs {
    std::vector<ifaddrs> entries;
    std::vector<sockaddr_storage> storage;
    std::vector<std::string> names;

    sockaddr* store(const sockaddr_storage& address) {
        storage.push_back(address);
        return reinterpret_cast<sockaddr*>(&storage.back());
    }
    void add(const char* name, int family, const char* address, const char* netmask, int index = 0) {
        ifaddrs entry{};
        names.emplace_back(name);
        if (family == AF_PACKET) {
            sockaddr_storage s{};
            auto* ll = reinterpret_cast<sockaddr_ll*>(&s);
            ll->sll_family = AF_PACKET;
            ll->sll_ifindex = index;
            entry.ifa_addr = store(s);
        } else if (family != AF_UNSPEC) {
            auto make = [&](const char* text) {
                sockaddr_storage s{};
                s.ss_family = static_cast<sa_family_t>(family);
                void* bytes = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&s)->sin_addr)
                                                : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
                EXPECT_EQ(inet_pton(family, text, bytes), 1) << text;
                return store(s);
            };
            entry.ifa_addr = make(address);
            if (netmask != nullptr) entry.ifa_netmask = make(netmask);
        }
        entries.push_back(entry);
    }
    const ifaddrs* link() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].ifa_name = names[i].data();
            entries[i].ifa_next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        }
        return entries.empty() ? nullptr : &entries[0];
    }
    FakeIfaddrs() {
        storage.reserve(64);  // pointers into it must stay valid
        names.reserve(64);
    }
};

TEST(IfaddrsGrouping, IndexOrderAddressesAndNetmasks) {
    FakeIfaddrs list;
    list.add("eth0", AF_INET, "192.168.1.20", "255.255.255.0");
    list.add("eth0:1", AF_INET, "192.168.1.21", "255.255.255.0");  // a label: no AF_PACKET entry
    list.add("ghost", AF_UNSPEC, nullptr, nullptr);                // no address, no index
    list.add("eth0", AF_PACKET, nullptr, nullptr, 2);
    list.add("lo", AF_PACKET, nullptr, nullptr, 1);
    list.add("lo", AF_INET, "127.0.0.1", "255.0.0.0");
    list.add("eth0", AF_INET6, "fe80::1", "ffff:ffff:ffff:ffff::");
    list.add("eth0", AF_INET, "192.168.1.20", "255.255.255.0");  // listed twice, kept once
    list.add("eth0", AF_INET6, "fd00::1", nullptr);                // no netmask
    list.add("wg0", AF_PACKET, nullptr, nullptr, 3);
    auto lookup = [](const char* name) -> unsigned { return std::string(name) == "eth0:1" ? 2 : 0; };

    auto grouped = core::linux_source::group_interface_addresses(list.link(), lookup);
    std::vector<std::string> names;
    for (const auto& g : grouped) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "eth0:1", "wg0", "ghost"}));

    const auto& eth0 = grouped[1];
    EXPECT_EQ(eth0.index, 2u);
    ASSERT_EQ(eth0.ip_networks.size(), 3u);
    EXPECT_EQ(core::ip_address_text(eth0.ip_networks[0]), "192.168.1.20");
    EXPECT_EQ(eth0.ip_networks[0].prefix_length, 24);
    EXPECT_EQ(core::ip_address_text(eth0.ip_networks[1]), "fe80::1");
    EXPECT_EQ(eth0.ip_networks[1].prefix_length, 64);
    EXPECT_EQ(core::ip_address_text(eth0.ip_networks[2]), "fd00::1");
    EXPECT_EQ(eth0.ip_networks[2].prefix_length, 0);
    EXPECT_TRUE(grouped[3].ip_networks.empty());
    EXPECT_TRUE(grouped[4].ip_networks.empty());

    EXPECT_TRUE(core::linux_source::group_interface_addresses(nullptr, lookup).empty());
}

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

TEST(NetReader, ThisMachine) {
    auto rx_bytes = [](const std::string& name) {
        return core::detail::read_u64_file("/sys/class/net/" + name + "/statistics/rx_bytes").value_or(0);
    };

    std::map<std::string, std::uint64_t> rx_before;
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
        EXPECT_GT(*index, last_index) << "not in interface-index order at " << r.name;
        last_index = static_cast<unsigned>(*index);
        // Counters only grow: what we read lies between two reads of sysfs.
        EXPECT_GE(r.total_received_bytes, rx_before[r.name]) << r.name;
        EXPECT_LE(r.total_received_bytes, rx_bytes(r.name)) << r.name;
    }
    EXPECT_EQ(names, sysfs_interface_names());
}

TEST(NetReader, ListFailureIsAnError) {
    // With no descriptor left, getifaddrs() cannot open its netlink socket:
    // that must not pass for "no interfaces".
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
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
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const core::CollectionError& e) {
        EXPECT_NE(std::string(e.what()).find("network interfaces"), std::string::npos) << e.what();
    } catch (...) {
        ADD_FAILURE() << "not a CollectionError";
    }
}

}  // namespace
