#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "posix/file.hpp"
#include "linux/disk_linux.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/disk.hpp"

using system_info_core::DiskInfo;
using system_info_core::DiskTraffic;
using system_info_core::VolumeFigures;
namespace ls = system_info_core::linux_source;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

TEST(DiskRule, SpaceFiguresPerVolume) {
    struct Case {
        const char* what;
        std::uint64_t total_bytes, available_bytes;
        std::uint64_t total, used, free;
        float usage;
        double total_usage;  // with this volume alone
    };
    const Case cases[] = {
        {"below 1 GiB", 1023 * kMiB, 500 * kMiB, 0, 0, 0, 0.0f, 0.0},
        {"1.9 GiB with 0.5 available", 19 * kGiB / 10, kGiB / 2, 1, 1, 0, 100.0f, 100.0},
        {"500 GiB with 199.6 available", 500 * kGiB, 1996 * kGiB / 10, 500, 301, 199, 60.0f, 60.199999999999996},
        {"nothing reported", 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"more available than capacity", 10 * kGiB, 12 * kGiB, 10, 0, 10, 0.0f, 0.0},
        {"a half rounds away from zero", 8 * kGiB, 4 * kGiB + kGiB / 2, 8, 4, 4, 50.0f, 50.0},
        {"62.5 percent", 8 * kGiB, 3 * kGiB, 8, 5, 3, 63.0f, 62.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiskInfo info = DiskInfo::from_figures({{"/dev/x", "/x", c.total_bytes, c.available_bytes}}, {});
        ASSERT_EQ(info.disks.size(), 1u);
        const auto& disk = info.disks[0];
        EXPECT_EQ(disk.total_space, c.total);
        EXPECT_EQ(disk.used_space, c.used);
        EXPECT_EQ(disk.free_space, c.free);
        EXPECT_EQ(disk.usage, c.usage);
        EXPECT_EQ(info.total_space, c.total);
        EXPECT_EQ(info.total_used_space, c.used);
        EXPECT_EQ(info.total_free_space, c.free);
        EXPECT_EQ(info.total_usage, c.total_usage);
    }
}

TEST(DiskRule, BlockCountsTooWideForBytesSaturateInsteadOfWrapping) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    struct Case {
        const char* what;
        std::uint64_t blocks, block_size, available;
        std::uint64_t total, free;  // GiB
    };
    const Case cases[] = {
        // A FUSE file system's statfs: 2^71 bytes, which a 64-bit product
        // wraps to 0.
        {"2^40 blocks of 2^31 bytes", 1ull << 40, 1ull << 31, 1ull << 39, 1ull << 41, 1ull << 40},
        {"2^64 - 1 blocks of 4 KiB", kMax, 4096, kMax, (1ull << 46) - 1, (1ull << 46) - 1},
        {"2^64 - 1 blocks of 2^64 - 1 bytes", kMax, kMax, 0, kMax, 0},
        {"just below 1 GiB", (1ull << 18) - 1, 4096, 0, 0, 0},
        {"exactly 1 GiB", 1ull << 18, 4096, 1ull << 17, 1, 0},
        {"2^34 blocks of 2^30 bytes", 1ull << 34, 1ull << 30, 1, 1ull << 34, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeFigures v{"/dev/x", "/x", system_info_core::saturating_product(c.blocks, c.block_size),
                        system_info_core::saturating_product(c.available, c.block_size)};
        v.block_size = c.block_size;
        v.blocks = c.blocks;
        v.blocks_available = c.available;
        DiskInfo one = DiskInfo::from_figures({v}, {});
        ASSERT_EQ(one.disks.size(), 1u);
        EXPECT_EQ(one.disks[0].total_space, c.total);
        EXPECT_EQ(one.disks[0].free_space, c.free);
        EXPECT_EQ(one.disks[0].used_space, c.total - c.free);
        // Two of them: the sums stop at the field's maximum.
        DiskInfo two = DiskInfo::from_figures({v, v}, {});
        EXPECT_EQ(two.total_space, c.total > kMax / 2 ? kMax : 2 * c.total);
        EXPECT_EQ(two.total_free_space, c.free > kMax / 2 ? kMax : 2 * c.free);
    }
    EXPECT_EQ(system_info_core::saturating_product(1ull << 40, 1ull << 31), kMax);
    EXPECT_EQ(system_info_core::saturating_product(1ull << 40, 1ull << 23), 1ull << 63);
}

TEST(DiskRule, TotalsSumWholeGibAndStayUnrounded) {
    DiskInfo info = DiskInfo::from_figures({{"a", "/a", 1023 * kMiB, 0},
                                            {"b", "/b", 19 * kGiB / 10, kGiB / 2},
                                            {"c", "/c", 500 * kGiB, 1996 * kGiB / 10}},
                                           {12.0f, 3.0f});
    EXPECT_EQ(info.total_space, 501u);
    EXPECT_EQ(info.total_used_space, 302u);
    EXPECT_EQ(info.total_free_space, 199u);
    EXPECT_EQ(info.total_usage, 302.0 / 501.0 * 100.0);
    EXPECT_EQ(info.read_speed, 12.0f);
    EXPECT_EQ(info.write_speed, 3.0f);

    DiskInfo none = DiskInfo::from_figures({}, {});
    EXPECT_TRUE(none.disks.empty());
    EXPECT_EQ(none.total_space, 0u);
    EXPECT_EQ(none.total_usage, 0.0);
}

TEST(DiskRule, NamesAndMountsAsUtf8WithoutTrailingBackslashes) {
    const std::pair<const char*, const char*> mounts[] = {{"/mnt/a\\\\", "/mnt/a"},
                                                          {"\\\\\\", ""},
                                                          {"/mnt/a\\b", "/mnt/a\\b"},
                                                          {"/", "/"},
                                                          {"/m\xffx", "/m\xEF\xBF\xBDx"}};
    for (const auto& [raw, expected] : mounts) {
        DiskInfo info = DiskInfo::from_figures({{"sd\xff", raw, 0, 0}}, {});
        EXPECT_EQ(info.disks[0].mount, expected) << raw;
        EXPECT_EQ(info.disks[0].name, "sd\xEF\xBF\xBD");
    }
}

TEST(DiskTrafficRule, SumsWholeKibOfTheDifferences) {
    auto with = [](std::uint64_t read, std::uint64_t written) {
        system_info_core::ProcessEntry e;
        e.read_bytes_delta = read;
        e.written_bytes_delta = written;
        return e;
    };
    DiskTraffic none = system_info_core::disk_traffic({});
    EXPECT_EQ(none.read_kib, 0.0f);
    EXPECT_EQ(none.written_kib, 0.0f);
    // 2 + 1.5 KiB read rounds half away to 4; 0.25 + 0.125 KiB written to 0.
    DiskTraffic t = system_info_core::disk_traffic({with(2048, 256), with(1536, 128), with(0, 0)});
    EXPECT_EQ(t.read_kib, 4.0f);
    EXPECT_EQ(t.written_kib, 0.0f);
}

TEST(MountinfoParser, DecodesOctalEscapes) {
    using system_info_core::linux_source::decode_mount_escapes;
    const std::pair<const char*, const char*> cases[] = {
        {"/mnt/my\\040disk", "/mnt/my disk"},
        {"a\\011b\\012c", "a\tb\nc"},
        {"end\\134", "end\\"},
        {"\\04", "\\04"},
        {"\\400", "\\400"},
        {"\\x41", "\\x41"},
        {"\\3771",
         "\xff"
         "1"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(decode_mount_escapes(raw), expected) << raw;
}

TEST(MountinfoReader, FixtureMountTable) {
    std::string mountinfo, filesystems;
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/mounts/proc/self/mountinfo", mountinfo));
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/mounts/proc/filesystems", filesystems));
    auto selected = ls::candidate_volumes(ls::parse_mountinfo(mountinfo), ls::parse_device_filesystems(filesystems));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& m : selected) got.emplace_back(m.source, m.mount_point);
    // proc, tmpfs and FUSE-over-ssh need no device, nfs4 is a network file
    // system, /data and /tmp/hidden show their last mount only, and the last
    // line has no source.
    const std::vector<std::pair<std::string, std::string>> expected = {{"/dev/vda", "/"},
                                                                       {"/dev/sdb1", "/mnt/my disk"},
                                                                       {"/dev/sdd1", "/data"},
                                                                       {"/dev/sde1", "/missing"},
                                                                       {"/dev/sdg1", "/mnt/ntfs"},
                                                                       {"/dev/sd\xff"
                                                                        "1",
                                                                        "/mnt/odd\\\\"}};
    EXPECT_EQ(got, expected);

    // statvfs answers for the mount points that exist under the fixture root.
    auto volumes = ls::read_volume_figures_at(FIXTURES_DIR "/mounts");
    std::vector<std::string> mounts;
    for (const auto& v : volumes) mounts.push_back(v.mount);
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/mnt/my disk", "/data", "/mnt/ntfs"}));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(FIXTURES_DIR "/mounts", &fs), 0);
    EXPECT_EQ(volumes[0].total_bytes, static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
    // Free space moves while other processes write; it is f_bfree, not f_bavail.
    std::uint64_t free_now = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
    EXPECT_LE((volumes[0].free_bytes > free_now ? volumes[0].free_bytes - free_now : free_now - volumes[0].free_bytes),
              kGiB);
    EXPECT_GE(volumes[0].free_bytes, volumes[0].available_bytes);
    EXPECT_EQ(volumes[0].files, fs.f_files);
    EXPECT_EQ(volumes[0].fs_type, "ext4");
    EXPECT_EQ(volumes[0].device_major, 254u);
    EXPECT_EQ(volumes[0].device_minor, 0u);
}

// A scratch root holding proc/self/mountinfo, proc/filesystems and every
// mount point of the table as a directory, or as a file where named so.
class ScratchRoot {
public:
    ScratchRoot(const std::string& mountinfo, const std::vector<std::string>& files,
                const std::string& filesystems_path = FIXTURES_DIR "/volumes/filesystems") {
        char name[] = "/tmp/disk_test.XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
        fs::create_directories(path_ + "/proc/self");
        std::ofstream(path_ + "/proc/self/mountinfo") << mountinfo;
        fs::copy_file(filesystems_path, path_ + "/proc/filesystems");
        for (const auto& mount : ls::parse_mountinfo(mountinfo)) {
            bool is_file = std::find(files.begin(), files.end(), mount.mount_point) != files.end();
            fs::path where = path_ + mount.mount_point;
            fs::create_directories(is_file ? where.parent_path() : where);
            if (is_file && !fs::exists(where)) std::ofstream(where) << "x\n";
        }
    }
    ~ScratchRoot() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_fixture(const std::string& name) {
    std::string text;
    if (!system_info_core::detail::read_file(FIXTURES_DIR "/volumes/" + name, text)) {
        throw std::runtime_error("missing fixture " + name);
    }
    return text;
}

using NameAndMount = std::vector<std::pair<std::string, std::string>>;

NameAndMount listed(const std::vector<VolumeFigures>& volumes) {
    NameAndMount out;
    for (const auto& v : volumes) out.emplace_back(v.name, v.mount);
    return out;
}

TEST(MountinfoReader, VolumesAsAPersonSeesThem) {
    struct Case {
        const char* fixture;
        std::vector<std::string> files;  // mount points that are single files
        NameAndMount expected;
    };
    const Case cases[] = {
        // Overlay root listed; /etc/hosts and the like are files; /data and
        // /var/cache/app are one file system of the host, listed once.
        {"docker_container.mountinfo",
         {"/etc/resolv.conf", "/etc/hostname", "/etc/hosts", "/proc/kcore", "/proc/keys", "/proc/timer_list"},
         {{"overlay", "/"}, {"/dev/nvme0n1p2", "/data"}, {"/dev/sdb1", "/backup"}}},
        // The emptyDir and the ConfigMap are both the node's disk.
        {"kubernetes_pod.mountinfo",
         {"/etc/hosts", "/dev/termination-log", "/etc/hostname", "/etc/resolv.conf", "/proc/kcore",
          "/proc/sysrq-trigger"},
         {{"overlay", "/"}, {"/dev/sda1", "/cache"}, {"/dev/nvme1n1", "/data"}}},
        // Snap images, /run/user and the sshfs mount are out; removable media
        // under /media and /run/media are in.
        {"ubuntu_desktop.mountinfo",
         {"/run/snapd/ns/firefox.mnt"},
         {{"/dev/nvme0n1p2", "/"},
          {"/dev/nvme0n1p1", "/boot/efi"},
          {"/dev/sda1", "/media/alice/USB STICK"},
          {"/dev/sdb1", "/run/media/alice/Backup"},
          {"/dev/sdc1", "/media/alice/Windows"}}},
        // Every dataset is its own file system, though zfs is nodev; the
        // docker layer dataset is the runtime's.
        {"zfs_root.mountinfo",
         {},
         {{"rpool/ROOT/ubuntu_f3k2a1", "/"},
          {"bpool/BOOT/ubuntu_f3k2a1", "/boot"},
          {"/dev/nvme0n1p1", "/boot/efi"},
          {"rpool/USERDATA/home_k9d3x2", "/home"},
          {"rpool/USERDATA/root_k9d3x2", "/root"},
          {"rpool/ROOT/ubuntu_f3k2a1/var/lib", "/var/lib"},
          {"rpool/ROOT/ubuntu_f3k2a1/var/log", "/var/log"},
          {"rpool/ROOT/ubuntu_f3k2a1/srv", "/srv"},
          {"rpool/ROOT/ubuntu_f3k2a1/usr/local", "/usr/local"},
          {"rpool/ROOT/ubuntu_f3k2a1/var/lib/docker", "/var/lib/docker"}}},
        // Subvolumes of one btrfs share its device numbers: one volume each.
        {"btrfs_subvolumes.mountinfo",
         {},
         {{"/dev/nvme0n1p3", "/"}, {"/dev/nvme0n1p1", "/boot/efi"}, {"/dev/sdb", "/data"}}},
        // Container layers, their shm, netns files, the /run/netns bind, a
        // bind of the root disk and NFS are not volumes of their own.
        {"docker_host.mountinfo",
         {"/run/docker/netns/6a2f1e9c0b3d", "/run/docker/netns/1c7e5b2d9a40"},
         {{"/dev/sda1", "/"}, {"/dev/sda15", "/boot/efi"}, {"/dev/sdb1", "/var/lib/docker"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchRoot root(read_fixture(c.fixture), c.files);
        EXPECT_EQ(listed(ls::read_volume_figures_at(root.path())), c.expected);
    }
}

TEST(MountinfoReader, RepeatedMountsOfOneFileSystemCountOnce) {
    // The first directory mount of 8:1 is /srv (the file mount before it
    // does not count); its binds, a bind over a bind on /srv/b, and a mount
    // hidden under a later one on /hidden add nothing.
    std::string mountinfo =
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "2 1 8:1 /f /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "3 1 8:1 / /srv rw - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 20; ++i) {
        mountinfo += std::to_string(10 + i) + " 1 8:1 /data /bind" + std::to_string(i) + " rw - ext4 /dev/sda1 rw\n";
    }
    mountinfo +=
        "40 1 8:1 /a /srv/b rw - ext4 /dev/sda1 rw\n"
        "41 40 8:1 /b /srv/b rw - ext4 /dev/sda1 rw\n"
        "42 1 8:3 / /hidden rw - xfs /dev/sda3 rw\n"
        "43 42 0:40 / /hidden rw - tmpfs tmpfs rw\n"
        "44 1 8:3 / /later rw - xfs /dev/sda3 rw\n";
    ScratchRoot root(mountinfo, {"/etc/hosts"});
    auto volumes = ls::read_volume_figures_at(root.path());
    EXPECT_EQ(listed(volumes), (NameAndMount{{"/dev/sda2", "/"}, {"/dev/sda1", "/srv"}, {"/dev/sda3", "/later"}}));
    DiskInfo info = DiskInfo::from_figures(volumes, {});
    struct statvfs st {};
    ASSERT_EQ(::statvfs(root.path().c_str(), &st), 0);
    EXPECT_EQ(info.total_space, 3 * ((static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize) >> 30));
}

TEST(MountinfoReader, MountedOverIsNoVolume) {
    // Each case: a mount table, and which of its mounts can still be reached
    // at their mount points.
    struct Case {
        const char* what;
        const char* mountinfo;
        std::vector<bool> reachable;
    };
    const Case cases[] = {
        {"a tmpfs over a directory above a volume",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 7:0 / /x/vol\\040a/sub rw - ext4 /dev/loop0 rw\n"
         "3 1 0:50 / /x/vol\\040a rw - tmpfs tmpfs rw\n",
         {true, false, true}},
        {"a volume mounted inside the tmpfs",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "3 1 0:50 / /x/vol\\040a rw - tmpfs tmpfs rw\n"
         "2 3 7:0 / /x/vol\\040a/sub rw - ext4 /dev/loop0 rw\n",
         {true, true, true}},
        {"a mount stacked on a volume hides it and what sits on it",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 8:2 / /mnt rw - ext4 /dev/sdb1 rw\n"
         "3 2 8:3 / /mnt/inner rw - ext4 /dev/sdc1 rw\n"
         "4 2 0:50 / /mnt rw - tmpfs tmpfs rw\n",
         {true, false, false, true}},
        {"a new root over the old one",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 8:2 / /data rw - ext4 /dev/sdb1 rw\n"
         "3 1 0:50 / / rw - tmpfs tmpfs rw\n"
         "4 3 8:3 / /data rw - ext4 /dev/sdc1 rw\n",
         {false, false, true, true}},
        {"hidden through its parent, two levels up",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 8:2 / /a rw - ext4 /dev/sdb1 rw\n"
         "3 2 8:3 / /a/b rw - ext4 /dev/sdc1 rw\n"
         "4 3 8:4 / /a/b/c rw - ext4 /dev/sdd1 rw\n"
         "5 1 0:50 / /a rw - tmpfs tmpfs rw\n",
         {true, false, false, false, true}},
        {"a name that only starts like a directory above",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 8:2 / /mnt/ab rw - ext4 /dev/sdb1 rw\n"
         "3 1 0:50 / /mnt/a rw - tmpfs tmpfs rw\n",
         {true, true, true}},
        {"a root whose parent is not listed (a container)",
         "1145 1084 0:74 / / rw - overlay overlay rw\n"
         "1150 1145 8:2 / /data rw - ext4 /dev/sdb1 rw\n",
         {true, true}},
        {"parents in a cycle or their own (a malformed table)",
         "1 2 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "2 1 8:2 / /a rw - ext4 /dev/sdb1 rw\n"
         "3 3 8:3 / /b rw - ext4 /dev/sdc1 rw\n",
         {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ls::reachable_mounts(ls::parse_mountinfo(c.mountinfo)), c.reachable);
    }

    // What is listed and summed: the tmpfs's space is not the hidden volume's.
    ScratchRoot root(cases[0].mountinfo, {});
    EXPECT_EQ(listed(ls::read_volume_figures_at(root.path())), (NameAndMount{{"/dev/sda1", "/"}}));
}

// Without /proc/filesystems (/proc mounted with subset=pid) the same volumes
// are candidates: the kernel's block file systems by name, and a type seen on
// a block device number.
TEST(MountinfoReader, DeviceTypesWithoutTheFileSystemList) {
    std::string filesystems;
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/volumes/filesystems", filesystems));
    auto candidates = [](const std::vector<ls::MountEntry>& mounts, const std::unordered_set<std::string>& types) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& m : ls::candidate_volumes(mounts, types)) got.emplace_back(m.source, m.mount_point);
        return got;
    };
    for (const char* name :
         {"btrfs_subvolumes", "docker_container", "docker_host", "kubernetes_pod", "ubuntu_desktop", "zfs_root"}) {
        SCOPED_TRACE(name);
        auto mounts = ls::parse_mountinfo(read_fixture(std::string(name) + ".mountinfo"));
        EXPECT_EQ(candidates(mounts, ls::device_filesystems_of(mounts)),
                  candidates(mounts, ls::parse_device_filesystems(filesystems)));
    }
    // This machine's tables.
    std::string mountinfo, own_filesystems;
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/self/mountinfo", mountinfo));
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/filesystems", own_filesystems));
    auto mounts = ls::parse_mountinfo(mountinfo);
    EXPECT_EQ(candidates(mounts, ls::device_filesystems_of(mounts)),
              candidates(mounts, ls::parse_device_filesystems(own_filesystems)));

    const struct {
        const char* line;
        bool listed;
    } cases[] = {
        {"30 1 0:40 / /img ro - erofs /srv/app.erofs ro", true},    // a block type on an anonymous device
        {"31 1 0:41 / /scratch rw - tmpfs tmpfs rw", false},        // nodev
        {"32 1 0:42 / /mnt/fuse rw - fuse.gocryptfs x rw", false},  // FUSE not over a device
        {"33 1 8:7 / /mnt/new rw - newfs /dev/sda7 rw", true},      // a type the list lacks, on a block device
        {"34 1 0:43 / /mnt/anon rw - newfs none rw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto one = ls::parse_mountinfo(c.line);
        EXPECT_EQ(ls::candidate_volumes(one, ls::device_filesystems_of(one)).size(), c.listed ? 1u : 0u);
    }

    // The reader takes that path when the file is not there.
    ScratchRoot root(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /srv rw - xfs /dev/sda2 rw\n"
        "3 1 0:50 / /tmp rw - tmpfs tmpfs rw\n",
        {});
    auto mount_points = [&root] {
        std::vector<std::string> points;
        for (const auto& v : ls::read_volume_figures_at(root.path())) points.push_back(v.mount);
        return points;
    };
    const std::vector<std::string> expected = {"/", "/srv"};
    EXPECT_EQ(mount_points(), expected);
    fs::remove(root.path() + "/proc/filesystems");
    EXPECT_EQ(mount_points(), expected);
}

TEST(MountinfoReader, UnreadableTablesAreFaults) {
    struct Case {
        const char* what;
        const char* remove;  // under the scratch root
        const char* message;
    };
    const Case cases[] = {
        {"no mount table", "/proc/self/mountinfo", "Failed to read /proc/self/mountinfo: No such file or directory"},
        {"file-system list unreadable", "/proc/filesystems", "Failed to read /proc/filesystems: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRoot root("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", {});
        fs::remove(root.path() + c.remove);
        // A directory in its place fails the read with EISDIR, which is no
        // absence.
        if (std::string(c.remove) == "/proc/filesystems") fs::create_directory(root.path() + c.remove);
        try {
            ls::read_volume_figures_at(root.path());
            ADD_FAILURE() << "no error";
        } catch (const system_info_core::CollectionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // Every descriptor taken.
    ScratchRoot root("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", {});
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string message;
    try {
        ls::read_volume_figures_at(root.path());
    } catch (const system_info_core::CollectionError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(message, "Failed to read /proc/self/mountinfo: Too many open files");
}

// A probe that answers each mount point by its last path component: "eio",
// "enotconn", "eacces", "enomem" fail with that errno, anything else is
// asked for real.
ls::MountAnswer failing_probe(const char* path) noexcept {
    std::string_view p(path);
    std::string_view last = p.substr(p.rfind('/') + 1);
    const std::pair<const char*, int> failures[] = {{"eio", EIO},       {"enotconn", ENOTCONN}, {"eacces", EACCES},
                                                    {"enomem", ENOMEM}, {"enoent", ENOENT},     {"eperm", EPERM},
                                                    {"enosys", ENOSYS}};
    for (const auto& [name, error] : failures) {
        if (last == name) {
            ls::MountAnswer answer;
            answer.error = error;
            return answer;
        }
    }
    return ls::probe_mount_point(path);
}

TEST(MountinfoReader, VolumeThatCannotBeAskedIsLeftOut) {
    struct Case {
        const char* mount;
        bool throws;
    };
    // A broken device, a FUSE daemon that died, a refused path or a vanished
    // one concern that volume only; running out of memory is the system's
    // fault.
    const Case cases[] = {
        {"/eio", false}, {"/enotconn", false}, {"/eacces", false}, {"/enoent", false}, {"/enomem", true}};
    ls::ProbeSettings settings;
    settings.probe = failing_probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        ScratchRoot root(std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / ") + c.mount +
                             " rw - ext4 /dev/sdb1 rw\n3 1 8:2 / /again rw - ext4 /dev/sdb1 rw\n",
                         {});
        if (c.throws) {
            try {
                ls::read_volume_figures_at(root.path(), settings);
                ADD_FAILURE() << "no error";
            } catch (const system_info_core::CollectionError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("Failed to read the space of ") + c.mount + ": Cannot allocate memory");
            }
        } else {
            // The same file system is listed where it does answer.
            EXPECT_EQ(listed(ls::read_volume_figures_at(root.path(), settings)),
                      (NameAndMount{{"/dev/sda1", "/"}, {"/dev/sdb1", "/again"}}));
        }
    }
}

// Every statfs refused (a seccomp filter: EPERM, or ENOSYS as container
// runtimes answer) or failing: no volume answered, which is no machine
// without disks.
ls::MountAnswer refusing_probe(const char* path) noexcept {
    ls::MountAnswer answer = ls::probe_mount_point(path);
    std::string_view p(path);
    if (answer.error == 0 && answer.directory) {
        answer.error = p.find("/enosys") != std::string_view::npos ? ENOSYS
                       : p.find("/eio") != std::string_view::npos  ? EIO
                                                                   : EPERM;
    }
    return answer;
}

// statvfs as a FUSE daemon may answer it: 2^40 blocks of 2^31 bytes at
// "/huge", 2^64 - 1 blocks of 4 KiB at "/max".
ls::MountAnswer huge_probe(const char* path) noexcept {
    ls::MountAnswer answer = ls::probe_mount_point(path);
    std::string_view p(path);
    std::string_view last = p.substr(p.rfind('/') + 1);
    if (last == "huge") {
        answer.fs.f_blocks = 1ull << 40;
        answer.fs.f_bavail = answer.fs.f_bfree = 1ull << 39;
        answer.fs.f_frsize = answer.fs.f_bsize = 1ull << 31;
    } else if (last == "max") {
        answer.fs.f_blocks = answer.fs.f_bavail = answer.fs.f_bfree = UINT64_MAX;
        answer.fs.f_frsize = answer.fs.f_bsize = 4096;
    }
    return answer;
}

TEST(MountinfoReader, HugeVolumesKeepTheirBlockCounts) {
    ls::ProbeSettings settings;
    settings.probe = huge_probe;
    ScratchRoot root(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / /huge rw - fuseblk /dev/sdb1 rw\n"
        "3 1 0:51 / /max rw - fuseblk /dev/sdc1 rw\n",
        {});
    DiskInfo info = DiskInfo::from_figures(ls::read_volume_figures_at(root.path(), settings), {});
    ASSERT_EQ(info.disks.size(), 3u);
    EXPECT_EQ(info.disks[1].mount, "/huge");
    EXPECT_EQ(info.disks[1].total_space, 1ull << 41);
    EXPECT_EQ(info.disks[1].free_space, 1ull << 40);
    EXPECT_EQ(info.disks[2].total_space, (1ull << 46) - 1);
    EXPECT_EQ(info.disks[2].used_space, 0u);
}

TEST(MountinfoReader, NoVolumeAnsweringIsAnError) {
    struct Case {
        const char* what;
        const char* mountinfo;
        std::vector<std::string> files;
        const char* message;  // nothing: no error, no volume
    };
    const Case cases[] = {
        {"every statfs refused",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /data rw - ext4 /dev/sdb1 rw\n",
         {},
         "Failed to read the space of /: Operation not permitted"},
        {"ENOSYS first in table order",
         "1 0 8:2 / /enosys rw - ext4 /dev/sdb1 rw\n2 0 8:3 / /eio rw - ext4 /dev/sdc1 rw\n",
         {},
         "Failed to read the space of /enosys: Function not implemented"},
        {"only a file bind: nothing to list, nothing failed",
         "1 0 8:1 /f /etc/hosts rw - ext4 /dev/sda1 rw\n",
         {"/etc/hosts"},
         nullptr},
    };
    ls::ProbeSettings settings;
    settings.probe = refusing_probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRoot root(c.mountinfo, c.files);
        try {
            auto volumes = ls::read_volume_figures_at(root.path(), settings);
            EXPECT_EQ(c.message, nullptr) << "no error";
            EXPECT_TRUE(volumes.empty());
        } catch (const system_info_core::CollectionError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // No candidate at all (only pseudo file systems): an empty list.
    ScratchRoot bare("1 0 0:5 / /proc rw - proc proc rw\n", {});
    EXPECT_TRUE(ls::read_volume_figures_at(bare.path(), settings).empty());
}

// The queries a hanging probe holds, and its release.
struct Hang {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<int> asked{0};
    std::atomic<int> returned{0};
};
// A probe that hangs on the paths `Matches` picks until released, like
// statvfs on a FUSE mount whose daemon never answers; each such probe has a
// Hang of its own.
template <bool (*Matches)(std::string_view)>
Hang& hang_of() {
    static Hang h;
    return h;
}
template <bool (*Matches)(std::string_view)>
ls::MountAnswer hanging_probe(const char* path) noexcept {
    if (Matches(path)) {
        Hang& h = hang_of<Matches>();
        ++h.asked;
        std::unique_lock<std::mutex> lock(h.mutex);
        h.released_cv.wait(lock, [&] { return h.released; });
        ++h.returned;
    }
    return ls::probe_mount_point(path);
}

bool ends_in_stuck(std::string_view p) { return p.size() >= 6 && p.substr(p.size() - 6) == "/stuck"; }
Hang& hang() { return hang_of<ends_in_stuck>(); }

TEST(MountinfoReader, StuckFileSystemIsLeftOutWithoutPilingUpThreads) {
    ScratchRoot root(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:90 / /stuck rw - fuseblk /dev/sdx1 rw\n"
        "3 1 0:90 / /stuck-bind rw - fuseblk /dev/sdx1 rw\n"
        "4 1 8:2 / /after rw - ext4 /dev/sdb1 rw\n",
        {});
    ls::ProbeSettings settings;
    settings.probe = hanging_probe<ends_in_stuck>;
    // Long enough for the volumes that answer on a busy machine, under
    // valgrind too: only the first call waits it out for the stuck one.
    settings.patience = std::chrono::seconds(3);
    const NameAndMount without = {{"/dev/sda1", "/"}, {"/dev/sdb1", "/after"}};

    // Its second mount is the same file system and is not asked again.
    EXPECT_EQ(listed(ls::read_volume_figures_at(root.path(), settings)), without);
    EXPECT_EQ(hang().asked.load(), 1);
    // While the query hangs, later calls leave it out without asking.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listed(ls::read_volume_figures_at(root.path(), settings)), without);
    EXPECT_EQ(hang().asked.load(), 1);

    {
        std::lock_guard<std::mutex> lock(hang().mutex);
        hang().released = true;
    }
    hang().released_cv.notify_all();
    // Once the abandoned query has returned, the volume is asked again.
    NameAndMount got;
    for (int tries = 0; tries < 500 && got.size() != 3; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = listed(ls::read_volume_figures_at(root.path(), settings));
    }
    EXPECT_EQ(got, (NameAndMount{{"/dev/sda1", "/"}, {"/dev/sdx1", "/stuck"}, {"/dev/sdb1", "/after"}}));
    EXPECT_EQ(hang().returned.load(), hang().asked.load());
}

// Several file systems that never answer, each its own: ".../hungN".
bool names_hung(std::string_view p) { return p.find("/hung") != std::string_view::npos; }
Hang& hung() { return hang_of<names_hung>(); }

// File systems ".../meetN" that answer only once all five are being asked at
// once: asked one after another, each would wait out the whole deadline alone
// and be left out.
std::mutex meet_mutex;
std::condition_variable meet_changed;
int meeting = 0;

ls::MountAnswer meeting_probe(const char* path) noexcept {
    if (std::string_view(path).find("/meet") != std::string_view::npos) {
        std::unique_lock<std::mutex> lock(meet_mutex);
        ++meeting;
        meet_changed.notify_all();
        meet_changed.wait(lock, [] { return meeting >= 5; });
    }
    return ls::probe_mount_point(path);
}

TEST(MountinfoReader, StuckFileSystemsShareOneDeadline) {
    // Five file systems of `kind` ("hung", "meet"), each followed by a good
    // one.
    auto table = [](const std::string& kind) {
        std::string mountinfo = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
        for (int i = 0; i < 5; ++i) {
            mountinfo += std::to_string(10 + i) + " 1 0:" + std::to_string(90 + i) + " / /" + kind +
                         std::to_string(i) + " rw - fuseblk /dev/sdx" + std::to_string(i) + " rw\n";
            mountinfo += std::to_string(20 + i) + " 1 8:" + std::to_string(16 + i) + " / /good" + std::to_string(i) +
                         " rw - ext4 /dev/sdg" + std::to_string(i) + " rw\n";
        }
        return mountinfo;
    };

    // Side by side: the five that answer only together are all listed.
    {
        ScratchRoot root(table("meet"), {});
        ls::ProbeSettings settings;
        settings.probe = meeting_probe;
        settings.patience = std::chrono::seconds(20);
        NameAndMount expected = {{"/dev/sda1", "/"}};
        for (int i = 0; i < 5; ++i) {
            expected.emplace_back("/dev/sdx" + std::to_string(i), "/meet" + std::to_string(i));
            expected.emplace_back("/dev/sdg" + std::to_string(i), "/good" + std::to_string(i));
        }
        EXPECT_EQ(listed(ls::read_volume_figures_at(root.path(), settings)), expected);
    }

    // Five that never answer: each is asked, all are left out, and every
    // good volume after them is still asked and listed within the one
    // deadline. (What the deadline costs in time is in bench/stuck.js.)
    ScratchRoot root(table("hung"), {});
    ls::ProbeSettings settings;
    settings.probe = hanging_probe<names_hung>;
    // Long enough for the good volumes on a busy machine, under valgrind too.
    settings.patience = std::chrono::seconds(3);
    NameAndMount got = listed(ls::read_volume_figures_at(root.path(), settings));
    NameAndMount expected = {{"/dev/sda1", "/"}};
    for (int i = 0; i < 5; ++i) expected.emplace_back("/dev/sdg" + std::to_string(i), "/good" + std::to_string(i));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(hung().asked.load(), 5);
    {
        std::lock_guard<std::mutex> lock(hung().mutex);
        hung().released = true;
    }
    hung().released_cv.notify_all();
    for (int tries = 0; tries < 500 && hung().returned.load() != 5; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(hung().returned.load(), 5);
}

TEST(DiskReader, ThisMachine) {
    auto volumes = system_info_core::platform::read_volume_figures();
    for (const auto& v : volumes) {
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(v.mount.c_str(), &fs), 0) << v.mount;
        EXPECT_EQ(v.total_bytes, static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize) << v.mount;
        EXPECT_FALSE(v.name.empty());
    }
    DiskInfo info = DiskInfo::collect();
    EXPECT_EQ(info.disks.size(), volumes.size());
    EXPECT_EQ(info.read_speed, static_cast<float>(static_cast<std::uint64_t>(info.read_speed)));
}

}  // namespace
