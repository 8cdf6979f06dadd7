// btrfs: each file system of <sysfs>/fs/btrfs/<uuid> (Documentation/ABI/
// testing/sysfs-fs-btrfs) with its allocation by block group type and
// layout, as the node exporter reads them; and, for the file systems mounted
// at a mount point the exporter's mount list shows, each device's size, its
// unused bytes and error counters from the btrfs ioctls. Where a file system
// cannot be asked (not mounted here, not permitted), its devices' sizes come
// from sysfs instead.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// The inode number of a subvolume's root directory (BTRFS_FIRST_FREE_OBJECTID
// of the on-disk format, which the uapi headers do not all carry).
constexpr ino_t kSubvolumeRootInode = 256;

// Sizes in sysfs are in 512-byte sectors, whatever the device's own blocks.
constexpr double kSectorBytes = 512;

// The exporter's sysfs reads: a file that is not there reads as empty, any
// other failure fails the collector; a number that does not parse is 0.
class BtrfsReader {
public:
    explicit BtrfsReader(std::string dir) : dir_(std::move(dir)) {}
    std::string text(const std::string& relative) const {
        std::string path = dir_ + "/" + relative;
        std::string value;
        int status = read_sysfs_text(path, value);
        if (status == ENOENT) return {};
        if (status != 0) detail::throw_read_failure(path, status);
        return value;
    }
    double number(const std::string& relative) const {
        auto value = detail::parse_u64_exact(text(relative));
        return value ? static_cast<double>(*value) : 0.0;
    }
    // The entries of a folder that must be there.
    std::vector<std::string> entries(const std::string& relative) const {
        std::string path = relative.empty() ? dir_ : dir_ + "/" + relative;
        int error = 0;
        std::vector<std::string> names = detail::sorted_entry_names(path, error);
        if (error != 0) detail::throw_read_failure(path, error);
        return names;
    }
    bool is_directory(const std::string& relative) const {
        struct stat info {};
        return ::lstat((dir_ + "/" + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

private:
    std::string dir_;
};

// How many copies of its data a layout keeps, as the exporter counts it.
double allocation_ratio(const std::string& layout, std::size_t devices) {
    const double n = static_cast<double>(devices);
    if (layout == "single" || layout == "raid0") return 1;
    if (layout == "dup" || layout == "raid1" || layout == "raid10") return 2;
    if (layout == "raid5") return n / (n - 1);
    if (layout == "raid6") return n / (n - 2);
    return 0;
}

std::string hex_of(const unsigned char* bytes, std::size_t count, bool dashed) {
    std::string out;
    char digits[3];
    bool zero = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) zero = false;
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    // The exporter's btrfs library shows a device without a UUID so.
    if (dashed && zero) return "<zero>";
    return out;
}

struct IoctlDevice {
    std::string name;  // the last part of its path: sda3
    std::string uuid;
    std::uint64_t bytes_used = 0, total_bytes = 0;
    std::uint64_t errors[5] = {};  // write, read, flush, corruption, generation
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

int ioctl_retrying(int fd, unsigned long request, void* argument) {
    int rc;
    do {
        rc = ::ioctl(fd, request, argument);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The devices of the btrfs file system mounted at `path`; false where it
// cannot be asked (no btrfs subvolume root there, no permission, an ioctl
// refused).
bool ask_file_system(const std::string& path, std::string& fsid, std::vector<IoctlDevice>& devices) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_ino != kSubvolumeRootInode) {
        return false;
    }
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != BTRFS_SUPER_MAGIC) return false;
    Descriptor dir(::open(path.c_str(), O_RDONLY | O_NOATIME | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    struct btrfs_ioctl_fs_info_args fs_info;
    std::memset(&fs_info, 0, sizeof fs_info);
    if (ioctl_retrying(dir.get(), BTRFS_IOC_FS_INFO, &fs_info) != 0) return false;
    fsid = hex_of(fs_info.fsid, BTRFS_FSID_SIZE, false);
    devices.clear();
    for (std::uint64_t id = 0; id <= fs_info.max_id; ++id) {
        struct btrfs_ioctl_dev_info_args dev_info;
        std::memset(&dev_info, 0, sizeof dev_info);
        dev_info.devid = id;
        if (ioctl_retrying(dir.get(), BTRFS_IOC_DEV_INFO, &dev_info) != 0) {
            // Device ids need not start at 0 nor run without gaps.
            if (errno == ENODEV) continue;
            return false;
        }
        struct btrfs_ioctl_get_dev_stats stats;
        std::memset(&stats, 0, sizeof stats);
        stats.devid = id;
        // All five counters: with none asked for, the kernel fills none.
        stats.nr_items = BTRFS_DEV_STAT_VALUES_MAX;
        if (ioctl_retrying(dir.get(), BTRFS_IOC_GET_DEV_STATS, &stats) != 0) return false;
        IoctlDevice device;
        std::string device_path(reinterpret_cast<const char*>(dev_info.path),
                                strnlen(reinterpret_cast<const char*>(dev_info.path), sizeof dev_info.path));
        device.name = device_path.substr(device_path.rfind('/') + 1);
        device.uuid = hex_of(dev_info.uuid, BTRFS_UUID_SIZE, true);
        device.bytes_used = dev_info.bytes_used;
        device.total_bytes = dev_info.total_bytes;
        for (int i = 0; i < 5; ++i) device.errors[i] = stats.values[i];
        devices.push_back(std::move(device));
        if (devices.size() == fs_info.num_devices) break;
    }
    return true;
}

// Every mounted btrfs file system the mount list shows, by its FSID in hex.
std::map<std::string, std::vector<IoctlDevice>> ioctl_file_systems(const CollectorContext& context) {
    std::map<std::string, std::vector<IoctlDevice>> found;
    std::vector<FilesystemMount> mounts;
    try {
        mounts = read_filesystem_mounts(context);
    } catch (const CollectionError&) {
        // Without a mount list only sysfs is read, as the exporter does.
        return found;
    }
    std::set<std::string> devices_done;
    for (const FilesystemMount& mount : mounts) {
        if (mount.fs_type != "btrfs" || devices_done.count(mount.device) != 0) continue;
        std::string fsid;
        std::vector<IoctlDevice> devices;
        if (!ask_file_system(context.rootfs(mount.mount_point), fsid, devices)) continue;
        if (found.count(fsid) != 0) continue;
        devices_done.insert(mount.device);
        found.emplace(std::move(fsid), std::move(devices));
    }
    return found;
}

}  // namespace

void collect_btrfs(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("fs/btrfs");
    int error = 0;
    std::vector<std::string> names = detail::sorted_entry_names(base, error);
    if (error == ENOENT || error == ENOTDIR) return;
    if (error != 0) detail::throw_read_failure(base, error);
    std::vector<std::string> uuids;
    for (const std::string& name : names) {
        if (name.find('-') != std::string::npos) uuids.push_back(name);
    }
    if (uuids.empty()) return;
    const std::map<std::string, std::vector<IoctlDevice>> asked = ioctl_file_systems(context);

    std::vector<LabelledFigure> figures;
    for (const std::string& dir_name : uuids) {
        BtrfsReader read(base + "/" + dir_name);
        const std::vector<std::string> devices = read.entries("devices");
        std::string uuid = read.text("metadata_uuid");
        const std::string label = read.text("label");
        read.entries("features");  // must be there, as the exporter reads it
        if (uuid.empty()) uuid = dir_name;
        const std::string id = label_text(uuid);
        figures.push_back({"info", {{"label", label_text(label)}, {"uuid", id}}, 1});
        figures.push_back({"global_rsv_size", {{"uuid", id}}, read.number("allocation/global_rsv_size")});
        for (const char* type : {"data", "metadata", "system"}) {
            const std::string dir = std::string("allocation/") + type;
            figures.push_back(
                {"reserved", {{"block_group_type", type}, {"uuid", id}}, read.number(dir + "/bytes_reserved")});
            for (const std::string& layout : read.entries(dir)) {
                if (!read.is_directory(dir + "/" + layout)) continue;
                std::vector<std::pair<std::string, std::string>> labels = {{"block_group_type", type},
                                                                           {"mode", label_text(layout)},
                                                                           {"uuid", id}};
                figures.push_back({"used", labels, read.number(dir + "/" + layout + "/used_bytes")});
                figures.push_back({"size", labels, read.number(dir + "/" + layout + "/total_bytes")});
                figures.push_back({"allocation_ratio", labels, allocation_ratio(layout, devices.size())});
            }
        }
        std::string plain = uuid;
        plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
        auto ioctl = asked.find(plain);
        if (ioctl == asked.end()) {
            for (const std::string& device : devices) {
                figures.push_back({"device_size",
                                   {{"device", label_text(device)}, {"uuid", id}},
                                   kSectorBytes * read.number("devices/" + device + "/size")});
            }
            continue;
        }
        static const char* const kErrorTypes[] = {"write", "read", "flush", "corruption", "generation"};
        for (const IoctlDevice& device : ioctl->second) {
            const std::string name = label_text(device.name), dev_uuid = label_text(device.uuid);
            figures.push_back({"device_size",
                               {{"btrfs_dev_uuid", dev_uuid}, {"device", name}, {"uuid", id}},
                               static_cast<double>(device.total_bytes)});
            // More used than the device holds would wrap; none is unused then.
            const std::uint64_t unused =
                device.total_bytes > device.bytes_used ? device.total_bytes - device.bytes_used : 0;
            figures.push_back({"device_unused",
                               {{"btrfs_dev_uuid", dev_uuid}, {"device", name}, {"uuid", id}},
                               static_cast<double>(unused)});
            for (int i = 0; i < 5; ++i) {
                figures.push_back(
                    {"device_errors",
                     {{"btrfs_dev_uuid", dev_uuid}, {"device", name}, {"type", kErrorTypes[i]}, {"uuid", id}},
                     static_cast<double>(device.errors[i])});
            }
        }
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
