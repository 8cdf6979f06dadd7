#include "windows/network_windows.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "network_platform.hpp"

namespace system_info_core::windows_source {

namespace {

// An address of the list as the records hold it; nothing for a family other
// than IPv4 and IPv6.
std::optional<IpNetwork> ip_network(const SOCKET_ADDRESS& address, std::uint8_t prefix_length) {
    if (address.lpSockaddr == nullptr) return std::nullopt;
    IpNetwork network;
    network.prefix_length = prefix_length;
    if (address.lpSockaddr->sa_family == AF_INET &&
        address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
        std::memcpy(network.address.data(), &in->sin_addr, 4);
        return network;
    }
    if (address.lpSockaddr->sa_family == AF_INET6 &&
        address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
        network.is_ipv6 = true;
        std::memcpy(network.address.data(), &in6->sin6_addr, 16);
        return network;
    }
    return std::nullopt;
}

}  // namespace

InterfaceReading reading_from_adapter(const IP_ADAPTER_ADDRESSES& adapter, const MIB_IF_ROW2* row) {
    InterfaceReading reading;
    reading.name = utf8_from_wide(adapter.FriendlyName);
    // IfIndex is 0 on an adapter without IPv4; its IPv6 index is the same
    // interface index then.
    reading.index = adapter.IfIndex != 0 ? adapter.IfIndex : adapter.Ipv6IfIndex;
    if (adapter.PhysicalAddressLength == reading.mac.size()) {
        std::memcpy(reading.mac.data(), adapter.PhysicalAddress, reading.mac.size());
    }
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
        auto network = ip_network(unicast->Address, unicast->OnLinkPrefixLength);
        if (network) reading.ip_networks.push_back(*network);
    }
    if (row != nullptr) {
        reading.total_received_bytes = row->InOctets;
        reading.total_transmitted_bytes = row->OutOctets;
    }
    return reading;
}

std::vector<InterfaceReading> interfaces_from_adapters(const IP_ADAPTER_ADDRESSES* first,
                                                       const MIB_IF_ROW2* rows, std::size_t row_count) {
    std::vector<InterfaceReading> readings;
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
        const MIB_IF_ROW2* row = nullptr;
        for (std::size_t i = 0; i < row_count; ++i) {
            if (rows[i].InterfaceLuid.Value == adapter->Luid.Value) {
                row = &rows[i];
                break;
            }
        }
        readings.push_back(reading_from_adapter(*adapter, row));
    }
    std::stable_sort(readings.begin(), readings.end(),
                     [](const InterfaceReading& a, const InterfaceReading& b) { return a.index < b.index; });
    return readings;
}

namespace {

// The adapter list, grown until it fits (adapters can appear between two
// calls); no adapter at all is an empty list.
std::vector<std::uint64_t> read_adapters() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    for (int attempt = 0;; ++attempt) {
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (rc == ERROR_SUCCESS) return buffer;
        if (rc == ERROR_NO_DATA) return {};
        if (rc != ERROR_BUFFER_OVERFLOW || attempt == 8) throw_win32_failure("the network adapters", rc);
    }
}

struct MibTableDeleter {
    void operator()(MIB_IF_TABLE2* table) const noexcept { ::FreeMibTable(table); }
};

}  // namespace

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

// Nothing to hold between the samples: each reads both lists whole.
class InterfaceSource {};

std::shared_ptr<InterfaceSource> open_interface_source() { return std::make_shared<InterfaceSource>(); }

std::vector<InterfaceReading> read_network_interfaces(InterfaceSource&,
                                                      std::chrono::steady_clock::time_point* counters_taken) {
    std::vector<std::uint64_t> adapters = ws::read_adapters();
    // The counters last, close to the time taken. A read of the table that took
    // longer than a few milliseconds was descheduled part-way, so its time is
    // not its counters' time: it is taken again, a few times at most.
    constexpr auto kLongest = std::chrono::milliseconds(5);
    std::unique_ptr<MIB_IF_TABLE2, ws::MibTableDeleter> table;
    std::chrono::steady_clock::time_point taken;
    for (int attempt = 0;; ++attempt) {
        MIB_IF_TABLE2* raw = nullptr;
        auto start = std::chrono::steady_clock::now();
        DWORD rc = ::GetIfTable2(&raw);
        auto end = std::chrono::steady_clock::now();
        if (rc != NO_ERROR) ws::throw_win32_failure("the interface counters", rc);
        table.reset(raw);
        taken = start + (end - start) / 2;
        if (end - start <= kLongest || attempt == 3) break;
    }
    if (counters_taken != nullptr) *counters_taken = taken;
    const auto* first = adapters.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(adapters.data());
    std::vector<InterfaceReading> readings = ws::interfaces_from_adapters(first, table->Table, table->NumEntries);
    for (InterfaceReading& reading : readings) reading.counters_taken = taken;
    return readings;
}

std::vector<InterfaceReading> read_network_interfaces() {
    InterfaceSource source;
    return read_network_interfaces(source, nullptr);
}

}  // namespace system_info_core::platform
