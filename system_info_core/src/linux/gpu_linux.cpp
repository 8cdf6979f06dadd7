#include "linux/gpu_linux.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>

#include "common/file.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

namespace {

// "1002  Advanced Micro Devices" (vendor) or, after the tab, "73bf  Navi 21"
// (device): four hex digits, white space, the name.
bool parse_id_line(std::string_view line, std::uint16_t& id, std::string_view& name) {
    if (line.size() < 6 || (line[4] != ' ' && line[4] != '\t')) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    id = static_cast<std::uint16_t>(*detail::parse_hex_u64_exact(line.substr(0, 4)));
    name = detail::trim(line.substr(5));
    return !name.empty();
}

std::string hex4(std::uint16_t id) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(id));
    return buffer;
}

std::optional<std::uint16_t> read_id(int dir_fd, const char* name) {
    std::string text;
    if (!detail::read_file_at(dir_fd, name, text)) return std::nullopt;
    auto value = detail::parse_hex_u64_exact(detail::trim(text));
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

class SysfsPciProperties : public PciProperties {
public:
    SysfsPciProperties(detail::UniqueFd dir, std::shared_ptr<PciNameDatabase> names_db)
        : dir_(std::move(dir)), names_db_(std::move(names_db)) {}

    PciProperty find(std::string_view key) override {
        if (key == kClassCodeKey) return class_code();
        if (key == kModelKey) return model();
        if (key == kVramTotalKey) return vram_total_mb();
        return {};
    }

private:
    PciProperty class_code() {
        std::string text;
        if (!detail::read_file_at(dir_.get(), "class", text)) return {};
        auto value = detail::parse_hex_u64_exact(detail::trim(text));
        if (!value) return PciProperty::of_other();
        if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return PciProperty::of_real(static_cast<double>(*value));
        }
        return PciProperty::of_integer(static_cast<std::int64_t>(*value));
    }

    PciProperty model() {
        auto vendor = read_id(dir_.get(), "vendor");
        auto device = read_id(dir_.get(), "device");
        if (!vendor || !device) return {};
        return PciProperty::of_bytes(pci_model_text(names_db_->text(), *vendor, *device));
    }

    PciProperty vram_total_mb() {
        std::string text;
        if (!detail::read_file_at(dir_.get(), "mem_info_vram_total", text)) return {};
        auto bytes = detail::parse_u64_exact(detail::trim(text));
        if (!bytes) return PciProperty::of_other();
        return PciProperty::of_integer(static_cast<std::int64_t>(*bytes >> 20));
    }

    detail::UniqueFd dir_;
    std::shared_ptr<PciNameDatabase> names_db_;
};

class SysfsPciDevice : public PciDevice {
public:
    SysfsPciDevice(std::string path, std::shared_ptr<PciNameDatabase> names_db)
        : path_(std::move(path)), names_db_(std::move(names_db)) {}

    std::unique_ptr<PciProperties> properties() override {
        // The device may have been removed since the listing.
        detail::UniqueFd dir(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return nullptr;
        return std::make_unique<SysfsPciProperties>(std::move(dir), names_db_);
    }

private:
    std::string path_;
    std::shared_ptr<PciNameDatabase> names_db_;
};

}  // namespace

PciNames find_pci_names(std::string_view database, std::uint16_t vendor_id, std::uint16_t device_id) {
    PciNames names;
    bool in_vendor = false;
    std::size_t start = 0;
    while (start < database.size()) {
        std::size_t end = database.find('\n', start);
        if (end == std::string_view::npos) end = database.size();
        std::string_view line = database.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;

        std::uint16_t id = 0;
        std::string_view name;
        if (line[0] == '\t') {
            // Devices of the current vendor; "\t\t" lines are subsystems.
            if (!in_vendor || (line.size() > 1 && line[1] == '\t')) continue;
            if (parse_id_line(line.substr(1), id, name) && id == device_id) {
                names.device = std::string(name);
                return names;
            }
            continue;
        }
        // Any line at column 0 ends the vendor's block.
        if (in_vendor) return names;
        if (parse_id_line(line, id, name) && id == vendor_id) {
            names.vendor = std::string(name);
            in_vendor = true;
        }
    }
    return names;
}

std::string pci_model_text(const std::optional<std::string>& database, std::uint16_t vendor_id,
                           std::uint16_t device_id) {
    PciNames names;
    if (database) names = find_pci_names(*database, vendor_id, device_id);
    // A database in another encoding must not cost the adapter its report.
    if (names.vendor && !detail::is_valid_utf8(*names.vendor)) names.vendor.reset();
    if (names.device && !detail::is_valid_utf8(*names.device)) names.device.reset();

    if (names.vendor && names.device) return *names.vendor + " " + *names.device;
    if (names.vendor) return *names.vendor + " Device " + hex4(device_id);
    return "Device " + hex4(vendor_id) + ":" + hex4(device_id);
}

const std::optional<std::string>& PciNameDatabase::text() {
    if (!read_) {
        read_ = true;
        for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
            std::string contents;
            if (detail::read_file(root_ + path, contents)) {
                text_ = std::move(contents);
                break;
            }
        }
    }
    return text_;
}

SysfsPciDevices::SysfsPciDevices(std::string devices_dir, std::vector<std::string> names, std::string root)
    : devices_dir_(std::move(devices_dir)),
      names_(std::move(names)),
      names_db_(std::make_shared<PciNameDatabase>(std::move(root))) {}

std::unique_ptr<PciDevice> SysfsPciDevices::next() {
    if (next_index_ >= names_.size()) return nullptr;
    return std::make_unique<SysfsPciDevice>(devices_dir_ + "/" + names_[next_index_++], names_db_);
}

std::unique_ptr<SysfsPciDevices> open_pci_devices_at(const std::string& root) {
    std::string devices_dir = root + "/sys/bus/pci/devices";
    DIR* dir = ::opendir(devices_dir.c_str());
    if (dir == nullptr) return nullptr;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // Directory order is arbitrary; addresses of one width sort as the bus
    // walks them (domain, bus, device, function), the order lspci shows.
    std::sort(names.begin(), names.end());
    return std::make_unique<SysfsPciDevices>(std::move(devices_dir), std::move(names), root);
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::unique_ptr<PciDeviceIterator> open_pci_devices() { return linux_source::open_pci_devices_at(""); }

}  // namespace system_info_core::platform
