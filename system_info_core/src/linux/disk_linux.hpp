// /proc/self/mountinfo and statvfs reader.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "system_info_core/disk.hpp"

namespace system_info_core::linux_source {

// One line of /proc/self/mountinfo, escapes decoded.
struct MountEntry {
    std::string source;
    std::string mount_point;
    std::string fs_type;
};

// Decodes the octal escapes (\040 space, \011 tab, \012 newline, \134
// backslash) the kernel writes into mount table fields.
std::string decode_mount_escapes(std::string_view field);

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The file-system types of /proc/filesystems that need a block device (lines
// without "nodev").
std::unordered_set<std::string> parse_device_filesystems(std::string_view text);

// The volumes worth listing, in mount-table order: one entry per mount point
// (the last mount on a point is the one visible there), of a type that needs
// a device, not a network file system, with a source name.
std::vector<MountEntry> select_volumes(std::vector<MountEntry> mounts,
                                       const std::unordered_set<std::string>& device_types);

// Reads <root>/proc/self/mountinfo and <root>/proc/filesystems and asks
// statvfs about <root><mount point>; a volume statvfs cannot answer for is
// left out.
std::vector<VolumeFigures> read_volume_figures_at(const std::string& root);

}  // namespace system_info_core::linux_source
