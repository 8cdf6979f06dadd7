// The graphics adapter's platform hook. Private to the library.
#pragma once

#include <memory>

#include "system_info_core/gpu.hpp"

namespace system_info_core::platform {

// This platform's PCI devices (Linux: sysfs), or nullptr when the machine has
// no PCI bus.
std::unique_ptr<PciDeviceIterator> open_pci_devices();

}  // namespace system_info_core::platform
