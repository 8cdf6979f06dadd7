// The Windows network reader: adapters, their addresses and link-level
// addresses from GetAdaptersAddresses, 64-bit octet counters from the
// interface table, both read whole in every sample.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "windows/win_common.hpp"

#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "system_info_core/network.hpp"

namespace system_info_core::windows_source {

// One adapter's reading: its friendly name (as Get-NetAdapter names it),
// index, unicast addresses with their on-link prefix lengths, MAC, and the
// counters of the interface-table row with its LUID (nothing when there is
// none).
InterfaceReading reading_from_adapter(const IP_ADAPTER_ADDRESSES& adapter, const MIB_IF_ROW2* row);

// Every adapter of the list, in interface-index order, with the counters of
// `rows` matched by LUID.
std::vector<InterfaceReading> interfaces_from_adapters(const IP_ADAPTER_ADDRESSES* first,
                                                       const MIB_IF_ROW2* rows, std::size_t row_count);

}  // namespace system_info_core::windows_source
