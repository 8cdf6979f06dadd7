// Mounted volumes with their space in whole GiB, and the disk traffic of all
// processes between two refreshes of the process table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system_info_core/process.hpp"

namespace system_info_core {

// One listed volume as the platform reader supplies it: a file system as a
// person browses it, listed once however often it is mounted.
struct VolumeFigures {
    std::string name;                   // mount source, bytes as the system gives them
    std::string mount;                  // mount point, likewise
    std::uint64_t total_bytes = 0;      // 0 when not reported
    std::uint64_t available_bytes = 0;  // for unprivileged users; 0 when not reported
    std::uint64_t free_bytes = 0;       // including the blocks reserved for root
    // Where the system counts space in blocks (statvfs), its own counts, which
    // the byte figures above cannot always hold (2^40 blocks of 2^31 bytes):
    // those are then 2^64 - 1. A block size of 0: only the byte figures.
    std::uint64_t block_size = 0;
    std::uint64_t blocks = 0, blocks_available = 0, blocks_free = 0;
    std::uint64_t files = 0;            // inodes in all; 0 when not reported
    std::uint64_t free_files = 0;
    std::string fs_type{};
    std::uint32_t device_major = 0;  // the file system's device numbers
    std::uint32_t device_minor = 0;
    bool read_only = false;  // mounted read-only (ST_RDONLY)
};

// a * b, or 2^64 - 1 where the product is wider.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);

// Whole GiB of `count` units of `unit` bytes, exact for any two 64-bit
// figures (2^64 - 1 blocks of 4 KiB are 70368744177663 GiB), 2^64 - 1 where
// wider.
std::uint64_t whole_gib(std::uint64_t count, std::uint64_t unit);

// Whole KiB read and written by all processes between two refreshes.
struct DiskTraffic {
    float read_kib = 0.0f;
    float written_kib = 0.0f;
};

struct DiskDetail {
    std::string name;               // UTF-8
    std::string mount;              // UTF-8, no trailing backslash
    std::uint64_t total_space = 0;  // GiB
    std::uint64_t used_space = 0;   // GiB
    std::uint64_t free_space = 0;   // GiB
    float usage = 0.0f;             // percent, whole number
};

struct DiskInfo {
    std::vector<DiskDetail> disks;
    std::uint64_t total_space = 0;       // GiB
    std::uint64_t total_used_space = 0;  // GiB
    std::uint64_t total_free_space = 0;  // GiB
    double total_usage = 0;              // percent, unrounded
    float read_speed = 0.0f;             // KiB in the sampling window
    float write_speed = 0.0f;            // KiB in the sampling window

    // Samples this machine: two refreshes of the process table without a
    // wait, then the mounted volumes.
    static DiskInfo collect();
    // The record rule.
    static DiskInfo from_figures(const std::vector<VolumeFigures>& volumes, const DiskTraffic& traffic);
};

// Sums the per-process counter differences of the latest refresh.
DiskTraffic disk_traffic(const std::vector<ProcessEntry>& table);

}  // namespace system_info_core
