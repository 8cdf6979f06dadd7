#include "linux/disk_linux.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "common/volume_queries.hpp"
#include "posix/file.hpp"
#include "common/text.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::linux_source {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Network file systems, which the device test alone does not always catch.
bool is_network_fs(std::string_view type) {
    static const char* const kNetwork[] = {"nfs",        "nfs4",   "cifs",       "smb3",           "smbfs",
                                           "ncpfs",      "afs",    "coda",       "ceph",           "9p",
                                           "glusterfs",  "lustre", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs",
                                           "fuse.rclone"};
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

// Device numbers "major:minor"; left 0:0 when malformed (the kernel always
// writes both).
void parse_device(std::string_view field, std::uint32_t& major, std::uint32_t& minor) {
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return;
    auto a = detail::parse_u64_exact(field.substr(0, colon));
    auto b = detail::parse_u64_exact(field.substr(colon + 1));
    if (!a || !b || *a > 0xFFFFFFFFu || *b > 0xFFFFFFFFu) return;
    major = static_cast<std::uint32_t>(*a);
    minor = static_cast<std::uint32_t>(*b);
}

// `path` lies strictly below directory `dir`.
bool is_below(std::string_view path, std::string_view dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool is_at_or_below(std::string_view path, std::string_view dir) { return path == dir || is_below(path, dir); }

bool has_option(std::string_view options, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

// What a desktop file manager hides as the system's own: kernel and runtime
// trees, snap packages' read-only images, and the layers container runtimes
// mount for their containers (whatever their storage driver's type).
bool is_system_internal(const MountEntry& mount) {
    std::string_view point = mount.mount_point;
    if (is_at_or_below(point, "/run")) return !is_at_or_below(point, "/run/media");
    for (std::string_view dir : {"/proc", "/sys", "/dev"}) {
        if (is_at_or_below(point, dir)) return true;
    }
    if (mount.fs_type == "squashfs" && is_below(point, "/snap") && has_option(mount.options, "ro")) return true;
    return is_below(point, "/var/lib/docker") || is_below(point, "/var/lib/containers");
}

bool is_local_storage(const MountEntry& mount, const std::unordered_set<std::string>& device_types) {
    // zfs datasets and btrfs are disks even where /proc/filesystems marks
    // them nodev.
    if (mount.fs_type == "zfs" || mount.fs_type == "btrfs") return true;
    // "fuseblk" and the like are listed as such; a FUSE subtype
    // ("fuseblk.ntfs") goes by its base type.
    std::string base = mount.fs_type.substr(0, mount.fs_type.find('.'));
    if (device_types.count(mount.fs_type) != 0 || device_types.count(base) != 0) return true;
    // A FUSE driver of a disk (ntfs-3g, exfat) mounted as plain "fuse".
    return base == "fuse" && mount.source.compare(0, 5, "/dev/") == 0;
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
        MountEntry entry;
        entry.mount_id = detail::parse_u64_exact(fields[0]).value_or(0);
        entry.parent_id = detail::parse_u64_exact(fields[1]).value_or(0);
        entry.source = decode_mount_escapes(fields[dash + 2]);
        entry.mount_point = decode_mount_escapes(fields[4]);
        entry.fs_type = decode_mount_escapes(fields[dash + 1]);
        parse_device(fields[2], entry.device_major, entry.device_minor);
        entry.options = std::string(fields[5]);
        mounts.push_back(std::move(entry));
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

std::vector<bool> reachable_mounts(const std::vector<MountEntry>& mounts) {
    const std::size_t count = mounts.size();
    // "parent id, mount point" of every mount, and the last mount of each.
    auto key = [](std::uint64_t parent, std::string_view point) {
        std::string k = std::to_string(parent);
        k += '\0';
        k += point;
        return k;
    };
    std::unordered_set<std::string> on_parent;
    std::unordered_map<std::string, std::size_t> last_on_point;  // by "parent id, mount point"
    std::unordered_map<std::uint64_t, std::size_t> by_id;
    for (std::size_t i = 0; i < count; ++i) {
        std::string k = key(mounts[i].parent_id, mounts[i].mount_point);
        last_on_point[k] = i;
        on_parent.insert(std::move(k));
        by_id.emplace(mounts[i].mount_id, i);
    }

    // Covered where it sits: a later mount on the same parent and point, or
    // one on the same parent over a directory above its point.
    auto covered = [&](std::size_t i) {
        const MountEntry& m = mounts[i];
        if (last_on_point[key(m.parent_id, m.mount_point)] != i) return true;
        std::string_view point = m.mount_point;
        while (point.size() > 1) {
            std::size_t slash = point.rfind('/');
            if (slash == std::string_view::npos) break;
            point = point.substr(0, slash == 0 ? 1 : slash);
            if (on_parent.count(key(m.parent_id, point)) != 0) return true;
        }
        return false;
    };
    auto stacked_on = [&](std::size_t i) {
        const MountEntry& m = mounts[i];
        return m.mount_id != m.parent_id && on_parent.count(key(m.mount_id, m.mount_point)) != 0;
    };

    // A mount is placed when a walk to its point ends in it or in what is
    // stacked on it, and reachable when placed with nothing stacked on it. A
    // mount stacked on its parent needs the parent placed; one inside it
    // needs the parent reachable. Decided from the top of each parent chain
    // down, without recursion; a parent not listed (or a cycle, in a
    // malformed table) is a root.
    enum : char { kUnknown, kDeciding, kDecided };
    std::vector<char> state(count, kUnknown);
    std::vector<char> placed(count, 0), reachable(count, 0);
    std::vector<std::size_t> chain;
    for (std::size_t start = 0; start < count; ++start) {
        std::size_t i = start;
        std::optional<std::size_t> top_parent;
        while (state[i] == kUnknown) {
            state[i] = kDeciding;
            chain.push_back(i);
            auto parent = by_id.find(mounts[i].parent_id);
            if (parent == by_id.end() || parent->second == i) break;
            i = parent->second;
        }
        if (state[i] == kDecided) top_parent = i;
        while (!chain.empty()) {
            std::size_t at = chain.back();
            chain.pop_back();
            bool parent_ok = true;
            if (top_parent) {
                const MountEntry& parent = mounts[*top_parent];
                parent_ok = parent.mount_point == mounts[at].mount_point ? placed[*top_parent] != 0
                                                                         : reachable[*top_parent] != 0;
            }
            placed[at] = parent_ok && !covered(at);
            reachable[at] = placed[at] && !stacked_on(at);
            state[at] = kDecided;
            top_parent = at;
        }
    }
    return std::vector<bool>(reachable.begin(), reachable.end());
}

std::unordered_set<std::string> device_filesystems_of(const std::vector<MountEntry>& mounts) {
    // The in-tree file systems registered as needing a device (FS_REQUIRES_DEV),
    // so that a type is known even where no mount of it shows a block device
    // (an erofs image mounted from a file).
    std::unordered_set<std::string> types = {
        "adfs",  "affs",   "befs", "bfs",     "bcachefs", "btrfs", "cramfs",  "efs",    "erofs",    "exfat", "ext2",
        "ext3",  "ext4",   "f2fs", "fuseblk", "gfs2",     "hfs",   "hfsplus", "hpfs",   "iso9660",  "jfs",   "minix",
        "msdos", "nilfs2", "ntfs", "ntfs3",   "ocfs2",    "omfs",  "qnx4",    "qnx6",   "reiserfs", "romfs", "squashfs",
        "sysv",  "udf",    "ufs",  "v7",      "vfat",     "vxfs",  "xfs",     "zonefs",
    };
    for (const MountEntry& mount : mounts) {
        if (mount.device_major != 0) types.insert(mount.fs_type);
    }
    return types;
}

std::vector<MountEntry> candidate_volumes(std::vector<MountEntry> mounts,
                                          const std::unordered_set<std::string>& device_types) {
    const std::vector<bool> reachable = reachable_mounts(mounts);
    std::vector<MountEntry> candidates;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        MountEntry& mount = mounts[i];
        // A mount covered by another is not what statvfs of its point
        // describes, and nothing of it can be browsed there.
        if (!reachable[i]) continue;
        if (mount.source.empty() || is_network_fs(mount.fs_type) || is_system_internal(mount)) continue;
        // "/" is the caller's whole world even when it needs no device (an
        // overlay in a container).
        if (mount.mount_point != "/" && !is_local_storage(mount, device_types)) continue;
        candidates.push_back(std::move(mount));
    }
    return candidates;
}

MountAnswer probe_mount_point(const char* path) noexcept {
    MountAnswer answer;
    struct stat st {};
    int rc;
    do {
        rc = ::stat(path, &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        answer.error = errno;
        return answer;
    }
    // A bind mount of a single file (/etc/hosts in a container) shows its
    // file system's space without being a place to browse.
    answer.directory = S_ISDIR(st.st_mode);
    if (!answer.directory) return answer;
    do {
        rc = ::statvfs(path, &answer.fs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) answer.error = errno;
    return answer;
}

namespace {

std::string device_key(const MountEntry& mount) {
    return std::to_string(mount.device_major) + ":" + std::to_string(mount.device_minor);
}

}  // namespace

std::vector<MountReply> ask_mount_points(const std::vector<MountQuery>& queries, const ProbeSettings& settings,
                                         bool once_per_key) {
    // One group per key: with `once_per_key`, the first of its paths that is a
    // directory and answers is listed and the others are not asked; a key whose
    // query hangs is asked no more in this call.
    detail::VolumeQueries<std::string, MountAnswer> asked;
    {
        std::unordered_map<std::string, std::size_t> group_of;
        for (const MountQuery& query : queries) {
            auto inserted = group_of.emplace(query.key, asked.pending_keys.size());
            if (inserted.second) asked.pending_keys.push_back(query.key);
            asked.groups.push_back(inserted.first->second);
            asked.keys.push_back(query.path);
        }
    }
    asked.ask = [probe = settings.probe](const std::string& path) { return probe(path.c_str()); };
    asked.listed = [once_per_key](const MountAnswer& answer) {
        return once_per_key && answer.error == 0 && answer.directory;
    };
    const auto results = detail::ask_volumes(std::move(asked), {settings.patience, settings.stall});
    if (results.start_error != 0) detail::throw_read_failure("volume space", results.start_error);

    std::vector<MountReply> replies(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        MountReply& reply = replies[i];
        switch (results.states[i]) {
            case detail::QueryState::kAnswered:
                reply.state = MountReply::kAnswered;
                reply.answer = results.answers[i];
                break;
            case detail::QueryState::kPending: reply.state = MountReply::kStillPending; break;
            case detail::QueryState::kSkipped: {
                // Skipped as another path of a key already listed, or for its
                // key's hung query.
                const auto& first = results.first_listed[results.groups[i]];
                reply.state = first && *first < i ? MountReply::kDuplicate : MountReply::kNoAnswer;
                break;
            }
            default: reply.state = MountReply::kNoAnswer; break;
        }
    }
    return replies;
}

std::vector<VolumeFigures> probe_volumes(std::vector<MountEntry> candidates, const std::string& root,
                                         const ProbeSettings& settings) {
    std::vector<MountQuery> queries;
    queries.reserve(candidates.size());
    for (const MountEntry& mount : candidates) queries.push_back({root + mount.mount_point, device_key(mount)});
    const std::vector<MountReply> replies = ask_mount_points(queries, settings, true);

    // A file system whose last query is still stuck counts as not answering.
    detail::FirstFailure first_failure;
    std::vector<VolumeFigures> figures;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const MountReply& reply = replies[i];
        MountEntry& mount = candidates[i];
        if (reply.state == MountReply::kNoAnswer || reply.state == MountReply::kStillPending) {
            first_failure.note(i, detail::no_answer_text(mount.mount_point, settings.patience));
            continue;
        }
        if (reply.state != MountReply::kAnswered) continue;
        const MountAnswer& answer = reply.answer;
        // Out of memory is the system failing, not a property of the volume.
        // Anything else (gone, refused, a FUSE daemon that died, a device
        // answering EIO) concerns that volume alone, which is left out.
        if (answer.error == ENOMEM) detail::throw_read_failure("the space of " + mount.mount_point, ENOMEM);
        if (answer.error != 0) {
            first_failure.note(i, "the space of " + mount.mount_point + ": " +
                                      std::generic_category().message(answer.error));
            continue;
        }
        // A file rather than a directory (a bind mount of one file) is no
        // place to browse.
        if (!answer.directory) continue;
        const struct statvfs& fs = answer.fs;
        VolumeFigures v;
        v.name = std::move(mount.source);
        v.mount = std::move(mount.mount_point);
        v.block_size = fs.f_frsize;
        v.blocks = fs.f_blocks;
        v.blocks_available = fs.f_bavail;
        v.blocks_free = fs.f_bfree;
        v.total_bytes = saturating_product(fs.f_blocks, fs.f_frsize);
        v.available_bytes = saturating_product(fs.f_bavail, fs.f_frsize);
        v.free_bytes = saturating_product(fs.f_bfree, fs.f_frsize);
        v.files = fs.f_files;
        v.free_files = fs.f_ffree;
        v.fs_type = std::move(mount.fs_type);
        v.device_major = mount.device_major;
        v.device_minor = mount.device_minor;
        v.read_only = (fs.f_flag & ST_RDONLY) != 0;
        figures.push_back(std::move(v));
    }
    // No volume answered though some were there to ask: that is the system
    // failing (a seccomp filter refusing statfs, every device erroring), not
    // a machine without disks.
    first_failure.throw_if_none_listed(figures.size());
    return figures;
}

std::vector<VolumeFigures> read_volume_figures_at(const std::string& root, const ProbeSettings& settings) {
    std::vector<MountEntry> mounts = parse_mountinfo(detail::read_required_file(root, "/proc/self/mountinfo"));
    std::string filesystems;
    std::unordered_set<std::string> device_types = detail::read_optional_file(root, "/proc/filesystems", filesystems)
                                                       ? parse_device_filesystems(filesystems)
                                                       : device_filesystems_of(mounts);
    return probe_volumes(candidate_volumes(std::move(mounts), device_types), root, settings);
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::vector<VolumeFigures> read_volume_figures() { return linux_source::read_volume_figures_at(""); }

}  // namespace system_info_core::platform
