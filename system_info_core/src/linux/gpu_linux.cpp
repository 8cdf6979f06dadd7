#include "linux/gpu_linux.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>

#include "common/directory.hpp"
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

constexpr std::string_view kDevicesShown = "/sys/bus/pci/devices";

// A device file's read status judged: true with the text, false when the
// file or the device is gone (removed since the listing), and a fault (EMFILE,
// EIO) throws naming the file.
bool judged(int error, const std::string& device, const char* file) {
    if (error == 0) return true;
    if (detail::is_absence(error)) return false;
    std::string shown = std::string(kDevicesShown) + "/" + device;
    if (*file != '\0') shown += std::string("/") + file;
    detail::throw_read_failure(shown, error);
}

std::optional<std::uint16_t> read_id(int dir_fd, const std::string& device, const char* name) {
    std::string text;
    if (!judged(detail::read_file_at_status(dir_fd, name, text), device, name)) return std::nullopt;
    auto value = detail::parse_hex_u64_exact(detail::trim(text));
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// The class code of a device from the text of its "class" file.
PciProperty parse_class_code(std::string_view text) {
    auto value = detail::parse_hex_u64_exact(detail::trim(text));
    if (!value) return PciProperty::of_other();
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PciProperty::of_real(static_cast<double>(*value));
    }
    return PciProperty::of_integer(static_cast<std::int64_t>(*value));
}

// Reads a short one-line sysfs text in one read() where it fits; read_file
// would need a second one to see the end. Relative to `dir_fd`. 0 or the
// errno of the failing call.
int read_short(int dir_fd, const char* name, std::string& out) {
    char buffer[64];
    long got = detail::read_small_at(dir_fd, name, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) == sizeof buffer) return detail::read_file_at_status(dir_fd, name, out);
    out.assign(buffer, static_cast<std::size_t>(got));
    return 0;
}

// Every device's class is read, mostly to pass the device over, so that read
// goes by path. The device directory is opened only for a display device,
// and its class is read again through that handle: the other files are then
// read relative to it, all from the one device even if the address was
// meanwhile given to another.
class SysfsPciProperties : public PciProperties {
public:
    SysfsPciProperties(std::shared_ptr<detail::UniqueFd> devices_fd, std::string name,
                       std::shared_ptr<PciNameDatabase> names_db)
        : devices_fd_(std::move(devices_fd)), name_(std::move(name)), names_db_(std::move(names_db)) {}

    PciProperty find(std::string_view key) override {
        if (key == kClassCodeKey) return class_code();
        if (key == kModelKey) return model();
        if (key == kVramTotalKey) return vram_total_mb();
        return {};
    }

private:
    PciProperty class_code() {
        std::string text;
        if (!judged(read_short(devices_fd_->get(), (name_ + "/class").c_str(), text), name_, "class")) return {};
        class_text_ = text;
        return parse_class_code(text);
    }

    // The device directory, opened on first use; invalid when the device is
    // gone or no longer the one whose class was read.
    int dir() {
        if (!dir_opened_) {
            dir_opened_ = true;
            detail::UniqueFd dir(
                detail::openat_retrying(devices_fd_->get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.valid()) {
                judged(errno, name_, "");
                return -1;
            }
            std::string text;
            if (!class_text_ || (judged(read_short(dir.get(), "class", text), name_, "class") && text == *class_text_)) {
                dir_ = std::move(dir);
            }
        }
        return dir_.get();
    }

    PciProperty model() {
        int fd = dir();
        if (fd < 0) return {};
        auto vendor = read_id(fd, name_, "vendor");
        auto device = read_id(fd, name_, "device");
        if (!vendor || !device) return {};
        return PciProperty::of_bytes(pci_model_text(names_db_->text(), *vendor, *device));
    }

    PciProperty vram_total_mb() {
        int fd = dir();
        if (fd < 0) return {};
        // Only some drivers offer the file.
        std::string text;
        if (!judged(detail::read_file_at_status(fd, "mem_info_vram_total", text), name_, "mem_info_vram_total")) {
            return {};
        }
        auto bytes = detail::parse_u64_exact(detail::trim(text));
        if (!bytes) return PciProperty::of_other();
        return PciProperty::of_integer(static_cast<std::int64_t>(*bytes >> 20));
    }

    std::shared_ptr<detail::UniqueFd> devices_fd_;
    std::string name_;
    std::shared_ptr<PciNameDatabase> names_db_;
    std::optional<std::string> class_text_;
    bool dir_opened_ = false;
    detail::UniqueFd dir_;
};

class SysfsPciDevice : public PciDevice {
public:
    SysfsPciDevice(std::shared_ptr<detail::UniqueFd> devices_fd, std::string name,
                   std::shared_ptr<PciNameDatabase> names_db)
        : devices_fd_(std::move(devices_fd)), name_(std::move(name)), names_db_(std::move(names_db)) {}

    std::unique_ptr<PciProperties> properties() override {
        // A device removed since the listing, or an entry that is no
        // directory, fails its reads and is passed over.
        return std::make_unique<SysfsPciProperties>(devices_fd_, name_, names_db_);
    }

private:
    std::shared_ptr<detail::UniqueFd> devices_fd_;
    std::string name_;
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
            if (detail::read_optional_file(root_, path, contents)) {
                text_ = std::move(contents);
                break;
            }
        }
    }
    return text_;
}

SysfsPciDevices::SysfsPciDevices(std::string devices_dir, std::vector<std::string> names, std::string root)
    : devices_dir_(std::move(devices_dir)),
      devices_fd_(std::make_shared<detail::UniqueFd>(
          detail::open_retrying(devices_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))),
      names_(std::move(names)),
      names_db_(std::make_shared<PciNameDatabase>(std::move(root))) {
    if (!devices_fd_->valid()) {
        // Gone since it was listed: no devices left to report.
        if (detail::is_absence(errno)) names_.clear();
        else detail::throw_read_failure(kDevicesShown, errno);
    }
}

std::unique_ptr<PciDevice> SysfsPciDevices::next() {
    if (next_index_ >= names_.size()) return nullptr;
    return std::make_unique<SysfsPciDevice>(devices_fd_, names_[next_index_++], names_db_);
}

std::unique_ptr<SysfsPciDevices> open_pci_devices_at(const std::string& root) {
    std::string devices_dir = root + std::string(kDevicesShown);
    // No PCI bus (some virtual and Arm machines): no adapter. Failing to
    // list one that is there fails the call.
    detail::UniqueDir dir = detail::open_dir(devices_dir);
    if (!dir) {
        if (detail::is_absence(errno)) return nullptr;
        detail::throw_read_failure(kDevicesShown, errno);
    }
    std::vector<std::string> names;
    int error = 0;
    while (const dirent* entry = detail::next_entry(dir.get(), error)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    if (error != 0) detail::throw_read_failure(kDevicesShown, error);
    dir.reset();
    // Directory order is arbitrary; addresses of one width sort as the bus
    // walks them (domain, bus, device, function), the order lspci shows.
    std::sort(names.begin(), names.end());
    return std::make_unique<SysfsPciDevices>(std::move(devices_dir), std::move(names), root);
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::unique_ptr<PciDeviceIterator> open_pci_devices() { return linux_source::open_pci_devices_at(""); }

}  // namespace system_info_core::platform
