// PCI devices from sysfs, named from the pci.ids database.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/directory.hpp"
#include "system_info_core/gpu.hpp"

namespace system_info_core::linux_source {

// Vendor and device names for one id pair, from the text of a pci.ids file.
struct PciNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
};
PciNames find_pci_names(std::string_view database, std::uint16_t vendor_id, std::uint16_t device_id);

// "Vendor Device" from the database; where it lacks a name (or holds one that
// is not UTF-8), the hexadecimal id stands in, as lspci does:
// "Vendor Device 73bf", or "Device 1002:73bf" without a vendor name.
std::string pci_model_text(const std::optional<std::string>& database, std::uint16_t vendor_id,
                           std::uint16_t device_id);

// The first readable of <root>/usr/share/misc/pci.ids and
// <root>/usr/share/hwdata/pci.ids, read on first use and kept for one walk.
class PciNameDatabase {
public:
    explicit PciNameDatabase(std::string root) : root_(std::move(root)) {}
    const std::optional<std::string>& text();
    bool was_read() const { return read_; }

private:
    std::string root_;
    bool read_ = false;
    std::optional<std::string> text_;
};

// The class code in the text of a sysfs `class` file ("0x030000\n");
// nothing for any other text or a value beyond 32 bits.
std::optional<std::uint32_t> parse_class_code(std::string_view text);

// The devices under <root>/sys/bus/pci/devices in bus-address order: the class
// code from `class`, the model from `vendor` and `device` through the name
// database, the video memory from `mem_info_vram_total` (only some drivers
// offer it).
class SysfsPciDevices : public PciDeviceIterator {
public:
    SysfsPciDevices(detail::UniqueDir listed, std::vector<std::string> names, std::string root);
    std::unique_ptr<PciDevice> next() override;
    // Whether a model lookup has made the walk read the name database.
    bool name_database_read() const { return names_db_->was_read(); }

private:
    // The listed directory, kept open so that each device's files are found
    // relative to it instead of walking the whole path (and its links) again.
    std::shared_ptr<DIR> devices_dir_;
    std::vector<std::string> names_;
    std::size_t next_index_ = 0;
    std::shared_ptr<PciNameDatabase> names_db_;
};

// nullptr when the device directory cannot be listed.
std::unique_ptr<SysfsPciDevices> open_pci_devices_at(const std::string& root);

}  // namespace system_info_core::linux_source
