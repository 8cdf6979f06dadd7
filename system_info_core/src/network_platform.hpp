// The network platform hooks, called by the rules and the sampling window in
// network.cpp. Private to the library.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "system_info_core/network.hpp"

namespace system_info_core::platform {

// This platform's reader: every interface of the caller's network namespace,
// in interface-index order. Throws CollectionError when the interface list
// cannot be had at all.
std::vector<InterfaceReading> read_network_interfaces();

// The same through a source that serves several readings, each interface
// with the time its counters were read; `counters_taken`, when given, is set
// to the earliest of them.
std::shared_ptr<InterfaceSource> open_interface_source();
std::vector<InterfaceReading> read_network_interfaces(InterfaceSource& source,
                                                      std::chrono::steady_clock::time_point* counters_taken);

}  // namespace system_info_core::platform
