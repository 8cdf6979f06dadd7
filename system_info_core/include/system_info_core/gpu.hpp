// The graphics adapter: the first PCI display controller with a model name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core {

// One value of a PCI device's property dictionary, copied out of the
// platform's object so that the caller owns it and releases nothing.
struct PciProperty {
    enum class Kind {
        absent,   // the device has no such property
        integer,  // a number holding a whole value that fits 64 signed bits
        real,     // any other number (a fraction, or a whole value beyond int64)
        bytes,    // a byte string
        other,    // present, but neither a number nor a byte string
    };
    Kind kind = Kind::absent;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string bytes;

    static PciProperty of_integer(std::int64_t value) { return {Kind::integer, value, 0.0, {}}; }
    static PciProperty of_real(double value) { return {Kind::real, 0, value, {}}; }
    static PciProperty of_bytes(std::string value) { return {Kind::bytes, 0, 0.0, std::move(value)}; }
    static PciProperty of_other() { return {Kind::other, 0, 0.0, {}}; }

    bool is_number() const { return kind == Kind::integer || kind == Kind::real; }
    // The number as a signed integer of that width when it converts without
    // loss; nothing for a lossy conversion or a value that is not a number.
    std::optional<std::int32_t> to_i32() const;
    std::optional<std::int64_t> to_i64() const;
};

// A device's property dictionary; destroying it releases it.
class PciProperties {
public:
    virtual ~PciProperties() = default;
    // Looks a key up afresh on every call.
    virtual PciProperty find(std::string_view key) = 0;
};

// One PCI device; destroying it releases it.
class PciDevice {
public:
    virtual ~PciDevice() = default;
    // The device's properties, or nullptr when they cannot be read.
    virtual std::unique_ptr<PciProperties> properties() = 0;
};

// The PCI devices of the machine in the platform's order; destroying the
// iterator releases it. Devices and dictionaries it hands out may outlive it.
class PciDeviceIterator {
public:
    virtual ~PciDeviceIterator() = default;
    // The next device, or nullptr at the end.
    virtual std::unique_ptr<PciDevice> next() = 0;
};

// Property keys the selection reads.
inline constexpr std::string_view kClassCodeKey = "class-code";
inline constexpr std::string_view kModelKey = "model";
inline constexpr std::string_view kVramTotalKey = "VRAM,totalMB";

struct GpuInfo {
    std::string model;                  // never empty
    std::optional<float> memory_total;  // MB, present only when above 0
    std::optional<float> memory_used;   // not collected
    std::optional<float> memory_free;   // not collected
    std::optional<std::uint8_t> usage;  // not collected

    // Examines this machine's PCI devices; nothing when no adapter qualifies.
    static std::optional<GpuInfo> collect();
    // The selection over any device source. Takes the iterator over (nullptr:
    // the device list could not be obtained) and releases everything it was
    // handed before returning.
    static std::optional<GpuInfo> select(std::unique_ptr<PciDeviceIterator> devices);
};

namespace platform {
// This platform's PCI devices (Linux: sysfs), or nullptr when unavailable.
std::unique_ptr<PciDeviceIterator> open_pci_devices();
}  // namespace platform

}  // namespace system_info_core
