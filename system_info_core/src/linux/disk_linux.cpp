#include "linux/disk_linux.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <unordered_map>

#include "common/file.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Network file systems, which the device test alone does not always catch.
bool is_network_fs(std::string_view type) {
    static const char* const kNetwork[] = {"nfs",       "nfs4",  "cifs",   "smb3", "smbfs", "ncpfs", "afs",
                                           "coda",      "ceph",  "9p",     "glusterfs", "lustre",
                                           "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone"};
    for (const char* name : kNetwork) {
        if (type == name) return true;
    }
    return false;
}

// Splits a line at each space; fields hold no raw spaces (they are escaped),
// and an empty field (an empty mount source) stays a field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string decode_mount_escapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits, at most \377 (one byte).
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    detail::for_each_line(text, [&](std::string_view line) {
        // (1) mount ID (2) parent ID (3) major:minor (4) root (5) mount point
        // (6) mount options (7...) optional fields, then "-", fs type, source,
        // super options.
        std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() < 6) return;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) return;
        mounts.push_back({decode_mount_escapes(fields[dash + 2]), decode_mount_escapes(fields[4]),
                          decode_mount_escapes(fields[dash + 1])});
    });
    return mounts;
}

std::unordered_set<std::string> parse_device_filesystems(std::string_view text) {
    std::unordered_set<std::string> types;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        if (detail::trim(line.substr(0, tab)) == "nodev") return;
        std::string_view type = detail::trim(line.substr(tab + 1));
        if (!type.empty()) types.emplace(type);
    });
    return types;
}

std::vector<MountEntry> select_volumes(std::vector<MountEntry> mounts,
                                       const std::unordered_set<std::string>& device_types) {
    std::unordered_map<std::string, std::size_t> last_on_point;
    for (std::size_t i = 0; i < mounts.size(); ++i) last_on_point[mounts[i].mount_point] = i;
    std::vector<MountEntry> volumes;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        MountEntry& mount = mounts[i];
        // A mount hidden by a later one on the same point is not what
        // statvfs there describes.
        if (last_on_point[mount.mount_point] != i) continue;
        if (mount.source.empty() || is_network_fs(mount.fs_type)) continue;
        // "fuseblk" and the like are listed as such; a FUSE subtype
        // ("fuse.sshfs") goes by its base type.
        std::string base = mount.fs_type.substr(0, mount.fs_type.find('.'));
        if (device_types.count(mount.fs_type) == 0 && device_types.count(base) == 0) continue;
        volumes.push_back(std::move(mount));
    }
    return volumes;
}

std::vector<VolumeFigures> read_volume_figures_at(const std::string& root) {
    std::vector<VolumeFigures> figures;
    std::string mountinfo;
    std::string filesystems;
    if (!detail::read_file(root + "/proc/self/mountinfo", mountinfo)) return figures;
    if (!detail::read_file(root + "/proc/filesystems", filesystems)) return figures;
    for (MountEntry& volume : select_volumes(parse_mountinfo(mountinfo), parse_device_filesystems(filesystems))) {
        struct statvfs fs {};
        int rc;
        do {
            rc = ::statvfs((root + volume.mount_point).c_str(), &fs);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) continue;
        VolumeFigures v;
        v.name = std::move(volume.source);
        v.mount = std::move(volume.mount_point);
        v.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
        v.available_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        figures.push_back(std::move(v));
    }
    return figures;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::vector<VolumeFigures> read_volume_figures() { return linux_source::read_volume_figures_at(""); }

}  // namespace system_info_core::platform
