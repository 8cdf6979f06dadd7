#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "linux/disk_linux.hpp"
#include "system_info_core/disk.hpp"

using system_info_core::DiskInfo;
using system_info_core::DiskTraffic;
using system_info_core::VolumeFigures;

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
    const std::pair<const char*, const char*> mounts[] = {
        {"/mnt/a\\\\", "/mnt/a"}, {"\\\\\\", ""}, {"/mnt/a\\b", "/mnt/a\\b"}, {"/", "/"},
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
        {"/mnt/my\\040disk", "/mnt/my disk"}, {"a\\011b\\012c", "a\tb\nc"}, {"end\\134", "end\\"},
        {"\\04", "\\04"},                     {"\\400", "\\400"},           {"\\x41", "\\x41"},
        {"\\3771", "\xff" "1"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(decode_mount_escapes(raw), expected) << raw;
}

TEST(MountinfoReader, FixtureMountTable) {
    namespace ls = system_info_core::linux_source;
    std::string mountinfo, filesystems;
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/mounts/proc/self/mountinfo", mountinfo));
    ASSERT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/mounts/proc/filesystems", filesystems));
    auto selected = ls::select_volumes(ls::parse_mountinfo(mountinfo), ls::parse_device_filesystems(filesystems));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& m : selected) got.emplace_back(m.source, m.mount_point);
    // proc, tmpfs and FUSE-over-ssh need no device, nfs4 is a network file
    // system, /data and /tmp/hidden show their last mount only, and the last
    // line has no source.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/dev/vda", "/"},         {"/dev/sdb1", "/mnt/my disk"},   {"/dev/sdd1", "/data"},
        {"/dev/sde1", "/missing"}, {"/dev/sdg1", "/mnt/ntfs"},      {"/dev/sd\xff" "1", "/mnt/odd\\\\"}};
    EXPECT_EQ(got, expected);

    // statvfs answers for the mount points that exist under the fixture root.
    auto volumes = ls::read_volume_figures_at(FIXTURES_DIR "/mounts");
    std::vector<std::string> mounts;
    for (const auto& v : volumes) mounts.push_back(v.mount);
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/mnt/my disk", "/data", "/mnt/ntfs"}));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(FIXTURES_DIR "/mounts", &fs), 0);
    EXPECT_EQ(volumes[0].total_bytes, static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
    EXPECT_TRUE(ls::read_volume_figures_at(FIXTURES_DIR "/nonexistent").empty());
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
