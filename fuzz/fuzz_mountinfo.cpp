// /proc/self/mountinfo (escapes included) and /proc/filesystems, split at the
// first NUL, through the volume selection and the disk record.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "linux/disk_linux.hpp"
#include "system_info_core/disk.hpp"

// Takes both texts along the path from mount lines to candidate volumes to disk records, and traps
// if a step adds entries, loses a source or yields inconsistent space figures. Sizes are made up
// from the input length, as no real volume is queried.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Without a NUL the whole input is mountinfo and the filesystem list is empty.
    std::size_t split = text.find('\0');
    std::string_view mountinfo = text.substr(0, split);
    std::string_view filesystems = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    if (ls::decode_mount_escapes(mountinfo).size() > mountinfo.size()) __builtin_trap();
    auto mounts = ls::parse_mountinfo(mountinfo);
    auto types = ls::parse_device_filesystems(filesystems);
    for (const auto& type : types) {
        if (type.empty() || type.find('\n') != std::string::npos) __builtin_trap();
    }
    // Taken before the move below empties the list.
    std::size_t listed = mounts.size();
    auto volumes = ls::candidate_volumes(std::move(mounts), types);
    if (volumes.size() > listed) __builtin_trap();

    std::vector<system_info_core::VolumeFigures> figures;
    std::uint64_t bytes = size * 0x9E3779B97F4A7C15ull;
    for (auto& v : volumes) {
        if (v.source.empty()) __builtin_trap();
        // The last figure is the whole, a half or a quarter of the total, never more: a mount
        // point of 4 bytes shifts by 1 and gives half.
        figures.push_back({v.source, v.mount_point, bytes, bytes >> (v.mount_point.size() % 3)});
    }
    auto info = system_info_core::DiskInfo::from_figures(figures, {});
    for (const auto& disk : info.disks) {
        if (!system_info_core::detail::is_valid_utf8(disk.name) || !system_info_core::detail::is_valid_utf8(disk.mount))
            __builtin_trap();
        if (disk.used_space > disk.total_space || disk.used_space + disk.free_space != disk.total_space)
            __builtin_trap();
        // Written as a negation so that NaN traps too.
        if (!(disk.usage >= 0.0f && disk.usage <= 100.0f)) __builtin_trap();
    }
    return 0;
}
