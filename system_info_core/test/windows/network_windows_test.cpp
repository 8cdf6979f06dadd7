// The adapter conversion on recorded answers, and the reader on this machine
// (under Wine: the Linux host's interfaces).
#include <gtest/gtest.h>

#include <cstring>

#include "network_platform.hpp"
#include "windows/network_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

sockaddr_in ipv4(const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

sockaddr_in6 ipv6(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

// The entry keeps a pointer to the caller's address and copies nothing, so the address must
// outlive the entry. Taking a non-const reference stops a temporary from being passed.
template <class Address>
IP_ADAPTER_UNICAST_ADDRESS unicast(Address& address, UINT8 prefix) {
    IP_ADAPTER_UNICAST_ADDRESS entry{};
    entry.Length = sizeof entry;
    entry.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&address);
    // The size follows the address type, so one helper serves both the IPv4 and the longer IPv6
    // structure.
    entry.Address.iSockaddrLength = sizeof address;
    entry.OnLinkPrefixLength = prefix;
    return entry;
}

TEST(WindowsNetwork, AdaptersBecomeReadingsInIndexOrder) {
    // Two adapters as GetAdaptersAddresses lists them (not by index): a
    // Wi-Fi adapter named in Cyrillic with two addresses, and the loopback
    // pseudo-interface, which has no link-level address.
    sockaddr_in wifi4 = ipv4("192.168.1.23");
    sockaddr_in6 wifi6 = ipv6("fe80::1c2d:3e4f:5a6b:7c8d");
    IP_ADAPTER_UNICAST_ADDRESS wifi_addresses[] = {unicast(wifi4, 24), unicast(wifi6, 64)};
    // Linked only once both entries are in the array, because Next must point at the element's
    // final place. The second entry's Next stays null and ends the list.
    wifi_addresses[0].Next = &wifi_addresses[1];
    sockaddr_in loop4 = ipv4("127.0.0.1");
    IP_ADAPTER_UNICAST_ADDRESS loop_address = unicast(loop4, 8);

    wchar_t wifi_name[] = L"\u0411\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f \u0441\u0435\u0442\u044c";
    wchar_t loop_name[] = L"Loopback Pseudo-Interface 1";
    // Zeroed fields matter here: the loopback's PhysicalAddressLength of 0 means no link-level
    // address, and its null Next ends the adapter list.
    IP_ADAPTER_ADDRESSES adapters[2]{};
    adapters[0].Next = &adapters[1];
    // The adapter listed first has the higher index, so the readings come out in the expected
    // order only if they are sorted.
    adapters[0].IfIndex = 12;
    adapters[0].Luid.Value = 0x0047000000000000ull;
    adapters[0].FriendlyName = wifi_name;
    adapters[0].PhysicalAddressLength = 6;
    const BYTE mac[6] = {0x3c, 0xa9, 0xf4, 0x01, 0x02, 0xff};
    std::memcpy(adapters[0].PhysicalAddress, mac, 6);
    adapters[0].FirstUnicastAddress = &wifi_addresses[0];
    adapters[1].IfIndex = 1;
    adapters[1].Luid.Value = 0x0018000000000000ull;
    adapters[1].FriendlyName = loop_name;
    adapters[1].FirstUnicastAddress = &loop_address;

    // The interface table: only the Wi-Fi adapter has a row.
    MIB_IF_ROW2 rows[2]{};
    // This row stands at the Wi-Fi adapter's position in the list but carries another LUID.
    // Pairing rows by position would report 1 received byte for Wi-Fi in place of 5000000000.
    rows[0].InterfaceLuid.Value = 0x0006000000000000ull;  // another interface
    rows[0].InOctets = 1;
    rows[1].InterfaceLuid.Value = adapters[0].Luid.Value;
    // Cut to 32 bits, this would read 705032704.
    rows[1].InOctets = 5000000000ull;  // past 32 bits
    rows[1].OutOctets = 123456;

    auto readings = interfaces_from_adapters(adapters, rows, 2);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].name, "Loopback Pseudo-Interface 1");
    EXPECT_EQ(readings[0].index, 1u);
    // Without a link-level address the MAC keeps its default value.
    EXPECT_EQ(readings[0].mac, MacAddress{});
    // An adapter with no row in the table has an absent counter, which is different from a counter
    // of zero.
    EXPECT_FALSE(readings[0].total_received_bytes);
    ASSERT_EQ(readings[0].ip_networks.size(), 1u);
    EXPECT_EQ(ip_address_text(readings[0].ip_networks[0]), "127.0.0.1");

    const InterfaceReading& wifi = readings[1];
    // The UTF-16 name becomes UTF-8, two bytes for each Cyrillic letter: U+0411 turns into D0 91.
    EXPECT_EQ(wifi.name, "\xD0\x91\xD0\xB5\xD1\x81\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB0"
                         "\xD1\x8F \xD1\x81\xD0\xB5\xD1\x82\xD1\x8C");
    EXPECT_EQ(wifi.index, 12u);
    EXPECT_EQ(mac_address_text(wifi.mac), "3c:a9:f4:01:02:ff");
    EXPECT_EQ(wifi.total_received_bytes, std::optional<std::uint64_t>(5000000000ull));
    EXPECT_EQ(wifi.total_transmitted_bytes, std::optional<std::uint64_t>(123456));
    ASSERT_EQ(wifi.ip_networks.size(), 2u);
    EXPECT_EQ(ip_address_text(wifi.ip_networks[0]), "192.168.1.23");
    EXPECT_EQ(wifi.ip_networks[0].prefix_length, 24);
    EXPECT_TRUE(wifi.ip_networks[1].is_ipv6);
    EXPECT_EQ(ip_address_text(wifi.ip_networks[1]), "fe80::1c2d:3e4f:5a6b:7c8d");
    EXPECT_EQ(wifi.ip_networks[1].prefix_length, 64);

    // The record rule picks the Wi-Fi adapter, not the loopback.
    std::vector<InterfaceSample> sampled;
    // The readings are not moved from, because wifi still refers to readings[1] and its name is
    // compared below. Both samples get the same two zeros, so those values cannot decide the
    // choice.
    for (InterfaceReading& r : readings) sampled.push_back({r, 0, 0});
    EXPECT_EQ(NetworkInfo::current_from(sampled).name, wifi.name);
}

// IfIndex is left at 0, as Windows reports it for an adapter without IPv4, and the index then
// comes from Ipv6IfIndex. Neither the 8-byte link-level address nor the address of unknown family
// makes the conversion fail: the MAC stays at its default and the network list stays empty.
TEST(WindowsNetwork, AnAdapterWithoutIpv4GoesByItsIpv6IndexAndAnOddAddressIsSkipped) {
    sockaddr odd{};
    odd.sa_family = AF_UNSPEC;
    IP_ADAPTER_UNICAST_ADDRESS address{};
    address.Address.lpSockaddr = &odd;
    address.Address.iSockaddrLength = sizeof odd;
    wchar_t name[] = L"Teredo";
    IP_ADAPTER_ADDRESSES adapter{};
    adapter.Ipv6IfIndex = 17;
    adapter.FriendlyName = name;
    adapter.PhysicalAddressLength = 8;  // not a 6-byte MAC
    adapter.FirstUnicastAddress = &address;
    InterfaceReading reading = reading_from_adapter(adapter, nullptr);
    EXPECT_EQ(reading.index, 17u);
    EXPECT_EQ(reading.mac, MacAddress{});
    EXPECT_TRUE(reading.ip_networks.empty());
    // A null adapter list, which is how an empty answer looks, gives no readings.
    EXPECT_TRUE(interfaces_from_adapters(nullptr, nullptr, 0).empty());
}

TEST(WindowsNetwork, ReaderOnThisMachine) {
    auto source = platform::open_interface_source();
    // The epoch value serves as a marker for "not written"; the reader must replace it with the
    // time of its counters.
    auto taken = std::chrono::steady_clock::time_point{};
    auto readings = platform::read_network_interfaces(*source, &taken);
    EXPECT_NE(taken, std::chrono::steady_clock::time_point{});
    // One answer supplies the counters of all interfaces, so they share one timestamp and rates
    // over them use the same interval.
    for (const InterfaceReading& r : readings) EXPECT_EQ(r.counters_taken, taken) << r.name;
    // Equal neighbours are allowed; only a falling index would break the order.
    for (std::size_t i = 1; i < readings.size(); ++i) EXPECT_LE(readings[i - 1].index, readings[i].index);
    // No particular adapter name is assumed: it is enough that some interface carries 127.0.0.1.
    bool loopback = false;
    for (const InterfaceReading& r : readings) {
        for (const IpNetwork& n : r.ip_networks) loopback |= ip_address_text(n) == "127.0.0.1";
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
