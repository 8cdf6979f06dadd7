#include "linux/gpu_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "gpu_platform.hpp"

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
// pci.ids is about 1.5 MiB.
constexpr std::size_t kMaxPciIdsBytes = 64 << 20;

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

// A small device file relative to `dir_fd`, parsed; nothing when it is gone
// (or does not parse), and a fault throws naming the file.
template <class Parse>
auto read_device_file(int dir_fd, const char* path, const std::string& device, const char* file, Parse&& parse)
    -> decltype(parse(std::string_view())) {
    int error = 0;
    auto value = detail::parse_small_file_at(dir_fd, path, parse, &error);
    if (!judged(error, device, file)) return std::nullopt;
    return value;
}

std::optional<std::string> as_text(std::string_view text) { return std::string(text); }

std::optional<std::uint16_t> read_id(int dir_fd, const std::string& device, const char* name) {
    return read_device_file(dir_fd, name, device, name, [](std::string_view text) -> std::optional<std::uint16_t> {
        auto value = detail::parse_hex_u64_exact(detail::trim(text));
        if (!value || *value > 0xFFFF) return std::nullopt;
        return static_cast<std::uint16_t>(*value);
    });
}

// Every device's class is read, mostly to pass the device over, so that read
// goes by path. The device directory is opened only for a display device,
// and its class is read again through that handle: the other files are then
// read relative to it, all from the one device even if the address was
// meanwhile given to another.
class SysfsPciDevice : public PciDevice {
public:
    SysfsPciDevice(std::shared_ptr<DIR> devices_dir, std::string name, std::shared_ptr<PciNameDatabase> names_db)
        : devices_dir_(std::move(devices_dir)), name_(std::move(name)), names_db_(std::move(names_db)) {}

    std::optional<std::uint32_t> class_code() override {
        class_text_ = read_device_file(dirfd(devices_dir_.get()), (name_ + "/class").c_str(), name_, "class", as_text);
        return class_text_ ? parse_class_code(*class_text_) : std::nullopt;
    }

    std::optional<std::string> model() override {
        int fd = dir();
        if (fd < 0) return std::nullopt;
        auto vendor = read_id(fd, name_, "vendor");
        auto device = read_id(fd, name_, "device");
        if (!vendor || !device) return std::nullopt;
        return pci_model_text(names_db_->text(), *vendor, *device);
    }

    std::optional<std::uint64_t> video_memory_bytes() override {
        int fd = dir();
        if (fd < 0) return std::nullopt;
        return read_device_file(fd, "mem_info_vram_total", name_, "mem_info_vram_total",
                                [](std::string_view text) { return detail::parse_u64_exact(detail::trim(text)); });
    }

private:
    // The device directory, opened on first use; invalid when the device is
    // gone or no longer the one whose class was read.
    int dir() {
        if (!dir_opened_) {
            dir_opened_ = true;
            detail::UniqueFd dir(
                detail::openat_retrying(dirfd(devices_dir_.get()), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.valid()) {
                judged(errno, name_, "");
                return -1;
            }
            if (!class_text_ || read_device_file(dir.get(), "class", name_, "class", as_text) == class_text_) {
                dir_ = std::move(dir);
            }
        }
        return dir_.get();
    }

    std::shared_ptr<DIR> devices_dir_;
    std::string name_;
    std::shared_ptr<PciNameDatabase> names_db_;
    std::optional<std::string> class_text_;
    bool dir_opened_ = false;
    detail::UniqueFd dir_;
};

}  // namespace

std::optional<std::uint32_t> parse_class_code(std::string_view text) {
    auto value = detail::parse_hex_u64_exact(detail::trim(text));
    if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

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
            // A path that is no file (a FIFO, a directory) is absent: the next
            // one is read.
            std::string contents;
            int error = detail::read_file_status(root_ + path, contents, kMaxPciIdsBytes);
            if (error == 0) {
                text_ = std::move(contents);
                break;
            }
            if (!detail::is_absence(error) && !detail::is_not_regular_file(error)) {
                detail::throw_read_failure(path, error);
            }
        }
    }
    return text_;
}

SysfsPciDevices::SysfsPciDevices(detail::UniqueDir listed, std::vector<std::string> names, std::string root)
    : devices_dir_(listed.release(), detail::DirCloser()),
      names_(std::move(names)),
      names_db_(std::make_shared<PciNameDatabase>(std::move(root))) {}

std::unique_ptr<PciDevice> SysfsPciDevices::next() {
    if (next_index_ >= names_.size()) return nullptr;
    return std::make_unique<SysfsPciDevice>(devices_dir_, names_[next_index_++], names_db_);
}

std::unique_ptr<SysfsPciDevices> open_pci_devices_at(const std::string& root) {
    // No PCI bus (some virtual and Arm machines): no adapter. Failing to
    // list one that is there fails the call.
    detail::UniqueDir dir = detail::open_dir(root + std::string(kDevicesShown));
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
    // Directory order is arbitrary; addresses of one width sort as the bus
    // walks them (domain, bus, device, function), the order lspci shows.
    std::sort(names.begin(), names.end());
    // The stream stays open: its descriptor is the directory the device
    // files are read relative to.
    return std::make_unique<SysfsPciDevices>(std::move(dir), std::move(names), root);
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::unique_ptr<PciDeviceIterator> open_pci_devices() { return linux_source::open_pci_devices_at(""); }

}  // namespace system_info_core::platform
