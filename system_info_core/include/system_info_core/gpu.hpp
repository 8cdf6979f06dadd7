// The graphics adapter: the first PCI display controller with a model name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace system_info_core {

// One PCI device as a platform reports it. Each figure is read when it is
// asked for: the selection asks every device for its class code and only a
// display controller for its model and video memory. Faults reading what is
// there throw CollectionError; a figure the device does not have is nothing.
class PciDevice {
public:
    virtual ~PciDevice() = default;
    // Base class in bits 16-23, then subclass and programming interface;
    // nothing when the device has no readable class (it is passed over).
    virtual std::optional<std::uint32_t> class_code() = 0;
    // The model as the platform names it (from the vendor and device ids),
    // as raw bytes; nothing when it has no name.
    virtual std::optional<std::string> model() = 0;
    // Video memory in bytes, where the driver states it.
    virtual std::optional<std::uint64_t> video_memory_bytes() = 0;
};

// The PCI devices of the machine in the platform's order; destroying the
// iterator releases it. Devices it hands out may outlive it.
class PciDeviceIterator {
public:
    virtual ~PciDeviceIterator() = default;
    // The next device, or nullptr at the end.
    virtual std::unique_ptr<PciDevice> next() = 0;
};

struct GpuInfo {
    std::string model;                  // never empty
    std::optional<float> memory_total;  // MiB, present only when above 0

    // Examines this machine's PCI devices; nothing when no adapter qualifies.
    static std::optional<GpuInfo> collect();
    // The selection over any device source. Takes the iterator over (nullptr:
    // there is no device list) and releases everything it was handed before
    // returning.
    static std::optional<GpuInfo> select(std::unique_ptr<PciDeviceIterator> devices);
};

}  // namespace system_info_core
