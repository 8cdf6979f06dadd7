// /proc/self/mountinfo and statvfs reader.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "disk_platform.hpp"
#include "system_info_core/disk.hpp"

namespace system_info_core::linux_source {

// One line of /proc/self/mountinfo, escapes decoded.
struct MountEntry {
    std::uint64_t mount_id = 0;   // field 1
    std::uint64_t parent_id = 0;  // field 2: the mount this one sits on
    std::string source;
    std::string mount_point;
    std::string fs_type;
    std::uint32_t device_major = 0;  // of the file system (field 3)
    std::uint32_t device_minor = 0;
    std::string options;  // per-mount options, "ro,nodev,relatime"
};

// Decodes the octal escapes (\040 space, \011 tab, \012 newline, \134
// backslash) the kernel writes into mount table fields.
std::string decode_mount_escapes(std::string_view field);

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The file-system types of /proc/filesystems that need a block device (lines
// without "nodev").
std::unordered_set<std::string> parse_device_filesystems(std::string_view text);

// The same where /proc/filesystems cannot be had (/proc mounted with
// subset=pid): the kernel's file systems that need a block device, and every
// type `mounts` shows on a block device (a major number other than 0, which
// the anonymous devices of the others have).
std::unordered_set<std::string> device_filesystems_of(const std::vector<MountEntry>& mounts);

// Whether each mount is still reachable at its mount point, decided from the
// mount tree (mount and parent ids) alone, so that btrfs subvolumes and
// overlays, whose stat device numbers are not their mountinfo ones, need no
// look at the file system: a mount is hidden by a mount stacked on it at the
// same point, by a later mount on the same parent and point, by a mount on
// the same parent over a directory above its point (a tmpfs mounted over
// /mnt hides /mnt/disk), and when the place it sits in is hidden.
std::vector<bool> reachable_mounts(const std::vector<MountEntry>& mounts);

// The mounts that may be volumes, in mount-table order: reachable at its
// point (reachable_mounts), with a
// source name, of local storage (a type that needs a device, zfs, btrfs, FUSE
// over a device, or anything mounted at "/"), not a network file system and
// not system-internal (read-only snap images, container runtimes' stores,
// /proc, /sys, /dev, /run but /run/media). Whether a mount is a directory and
// which mounts share a file system is settled by probe_volumes.
std::vector<MountEntry> candidate_volumes(std::vector<MountEntry> mounts,
                                          const std::unordered_set<std::string>& device_types);

// What one look at a mount point found.
struct MountAnswer {
    int error = 0;  // 0, or the errno of stat or statvfs
    bool directory = false;
    struct statvfs fs {};  // valid when directory and error is 0
};

// stat, then statvfs when the path is a directory; EINTR retried.
MountAnswer probe_mount_point(const char* path) noexcept;

struct ProbeSettings {
    MountAnswer (*probe)(const char* path) noexcept = probe_mount_point;
    // How long a call waits for all its answers before the volumes that did
    // not answer are left out.
    std::chrono::milliseconds patience{1000};
    // How long one helper may take over one answer before the volumes after
    // it are asked side by side.
    std::chrono::milliseconds stall{50};
};

// One path to ask about, and the key of its file system: paths of one key are
// asked one after another, a key whose query hangs is asked no more in that
// call, and while a query given up on is still pending in the kernel, every
// path of its key is left out at once, in later calls too, without a new
// thread.
struct MountQuery {
    std::string path;
    std::string key;
};

struct MountReply {
    enum State : char {
        kAnswered,      // `answer` holds what stat and statvfs said
        kNoAnswer,      // no answer within the call's patience
        kStillPending,  // its key's query of an earlier call is still stuck: not asked
        kDuplicate,     // another path of its key answered first (when once per key)
    };
    State state = kNoAnswer;
    MountAnswer answer;
};

// Asks about each path on helper threads and waits at most `patience` in all:
// one helper asks them in turn, and when it hangs on one (a hung FUSE daemon,
// an NFS server gone) each key after it gets a helper of its own, so however
// many never answer, the call waits about `patience`. With `once_per_key`,
// the paths of a key after the first that answered as a directory are not
// asked. Throws CollectionError when no helper thread can be started.
std::vector<MountReply> ask_mount_points(const std::vector<MountQuery>& queries, const ProbeSettings& settings,
                                         bool once_per_key);

// Asks about `root` + each candidate's mount point (ask_mount_points, keyed
// by the file system's device numbers, once per file system). Listed: the
// first candidate of each file system that is a directory and answers.
// Throws CollectionError on ENOMEM, when no helper thread can be started, and
// with the first failure when there were candidates and none answered (every
// statfs refused or failing).
std::vector<VolumeFigures> probe_volumes(std::vector<MountEntry> candidates, const std::string& root,
                                         const ProbeSettings& settings = {});

// Reads <root>/proc/self/mountinfo and <root>/proc/filesystems (a fault
// throws CollectionError; without the second, device_filesystems_of decides)
// and probes the candidates under <root>.
std::vector<VolumeFigures> read_volume_figures_at(const std::string& root, const ProbeSettings& settings = {});

}  // namespace system_info_core::linux_source
