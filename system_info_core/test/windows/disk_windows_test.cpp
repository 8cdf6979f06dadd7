// The drive list and answers on recorded answers, the time bound with a
// query that hangs, and the reader on this machine (under Wine: its drives
// map to Linux directories).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "disk_platform.hpp"
#include "system_info_core/collection_error.hpp"
#include "windows/disk_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

TEST(WindowsDisk, DriveStringsGiveTheRoots) {
    const wchar_t answer[] = L"C:\\\0D:\\\0Z:\\\0";  // and the list's own NUL
    auto roots = drive_roots(answer, sizeof answer / sizeof answer[0] - 1);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], L"C:\\");
    EXPECT_EQ(roots[2], L"Z:\\");
    EXPECT_TRUE(drive_roots(answer, 0).empty());
}

DriveAnswer answer(UINT type, const wchar_t* label, std::uint64_t total_gib, std::uint64_t available_gib,
                   DWORD error = 0, DWORD flags = 0) {
    DriveAnswer a;
    a.type = type;
    a.label = label;
    a.file_system = L"NTFS";
    a.file_system_flags = flags;
    a.total_bytes = total_gib << 30;
    a.available_bytes = available_gib << 30;
    a.free_bytes = (available_gib + 1) << 30;
    a.error = error;
    return a;
}

TEST(WindowsDisk, LocalDrivesThatAnswerAreVolumes) {
    struct Case {
        const wchar_t* root;
        DriveAnswer answer;
        bool listed;
        const char* name;
    } cases[] = {
        {L"C:\\", answer(DRIVE_FIXED, L"Windows", 476, 120), true, "Windows"},
        {L"D:\\", answer(DRIVE_FIXED, L"", 931, 900), true, "D:"},                      // no label
        {L"E:\\", answer(DRIVE_REMOVABLE, L"\u30e1\u30e2\u30ea", 29, 28), true, "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA"},
        {L"F:\\", answer(DRIVE_REMOVABLE, L"", 0, 0, ERROR_NOT_READY), false, ""},       // card reader, no card
        {L"G:\\", answer(DRIVE_CDROM, L"DVD", 4, 0), false, ""},
        {L"H:\\", answer(DRIVE_REMOTE, L"share", 100, 50), false, ""},
        {L"R:\\", answer(DRIVE_RAMDISK, L"RAM", 8, 8), false, ""},
        {L"U:\\", answer(DRIVE_NO_ROOT_DIR, L"", 0, 0), false, ""},
        {L"V:\\", answer(DRIVE_FIXED, L"", 0, 0, ERROR_ACCESS_DENIED), false, ""},
    };
    for (const Case& c : cases) {
        auto volume = volume_from_answer(c.root, c.answer);
        ASSERT_EQ(volume.has_value(), c.listed) << std::string(c.root, c.root + 2);
        if (!volume) continue;
        EXPECT_EQ(volume->name, c.name);
        EXPECT_EQ(volume->mount, std::string(c.root, c.root + 3));
        EXPECT_EQ(volume->total_bytes, c.answer.total_bytes);
        EXPECT_EQ(volume->available_bytes, c.answer.available_bytes);
        EXPECT_EQ(volume->fs_type, "NTFS");
    }
    auto read_only = volume_from_answer(L"W:\\", answer(DRIVE_FIXED, L"", 1, 0, 0, FILE_READ_ONLY_VOLUME));
    ASSERT_TRUE(read_only);
    EXPECT_TRUE(read_only->read_only);
    EXPECT_THROW(volume_from_answer(L"C:\\", answer(DRIVE_FIXED, L"", 0, 0, ERROR_NOT_ENOUGH_MEMORY)),
                 CollectionError);

    // The record: the mount without its backslash, totals over the volumes.
    std::vector<VolumeFigures> volumes{*volume_from_answer(L"C:\\", cases[0].answer),
                                       *volume_from_answer(L"D:\\", cases[1].answer)};
    DiskInfo info = DiskInfo::from_figures(volumes, {});
    ASSERT_EQ(info.disks.size(), 2u);
    EXPECT_EQ(info.disks[0].mount, "C:");
    EXPECT_EQ(info.disks[0].used_space, 356u);
    EXPECT_EQ(info.total_space, 476u + 931u);
}

// A query that hangs on S: until released, as a dead disk would.
std::mutex hang_mutex;
std::condition_variable hang_released;
bool released = false;
std::atomic<int> asked_s{0};

DriveAnswer hanging_query(const std::wstring& root) {
    if (root == L"S:\\") {
        ++asked_s;
        std::unique_lock<std::mutex> lock(hang_mutex);
        hang_released.wait(lock, [] { return released; });
    }
    return answer(DRIVE_FIXED, L"", 10, 5);
}

TEST(WindowsDisk, ADriveThatDoesNotAnswerIsLeftOutAndNotAskedAgainWhileStuck) {
    const std::vector<std::wstring> roots{L"C:\\", L"S:\\", L"T:\\"};
    // Long enough for the drives that answer on a busy machine under Wine:
    // only the first call waits it out for the stuck one.
    const auto patience = std::chrono::seconds(3);
    auto first = read_volumes(roots, hanging_query, patience);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].mount, "C:\\");
    EXPECT_EQ(first[1].mount, "T:\\");  // the call went on past the stuck drive
    EXPECT_EQ(asked_s.load(), 1);

    // Still stuck: left out at once, no second query of it.
    auto second = read_volumes(roots, hanging_query, patience);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(asked_s.load(), 1);

    {
        std::lock_guard<std::mutex> lock(hang_mutex);
        released = true;
    }
    hang_released.notify_all();
    // Once the stuck query returns, the drive is asked again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<VolumeFigures> third;
    while (std::chrono::steady_clock::now() < deadline) {
        third = read_volumes(roots, hanging_query, std::chrono::seconds(60));
        if (third.size() == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third[1].mount, "S:\\");
    EXPECT_EQ(asked_s.load(), 2);
}

DriveAnswer shared_volume_query(const std::wstring& root) {
    DriveAnswer a = answer(DRIVE_FIXED, L"Data", 100, 40);
    a.serial_number = 0x5A3C1D2E;
    if (root == L"C:\\") {
        a.volume_name = L"\\\\?\\Volume{1b2c3d4e-0000-0000-0000-100000000000}\\";
        a.serial_number = 0x11112222;
        a.total_bytes = 200ull << 30;
    } else if (root == L"D:\\" || root == L"F:\\") {
        // D: and F: are two letters of one volume (a mount point of its own each).
        a.volume_name = L"\\\\?\\Volume{1b2c3d4e-0000-0000-0000-200000000000}\\";
    } else if (root == L"G:\\") {
        // Another volume of the same size cloned with its serial number, told
        // apart by its volume name.
        a.volume_name = L"\\\\?\\Volume{1b2c3d4e-0000-0000-0000-300000000000}\\";
    }
    // B: and S: are `subst S: D:\dir`: no volume name, D:'s serial number
    // and size; B: comes before the volume's own letter.
    return a;
}

TEST(WindowsDisk, DrivesOfOneVolumeAreListedOnce) {
    auto volumes = read_volumes({L"B:\\", L"C:\\", L"D:\\", L"S:\\", L"F:\\", L"G:\\"}, shared_volume_query,
                                std::chrono::seconds(60));
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].mount, "C:\\");
    EXPECT_EQ(volumes[1].mount, "D:\\");
    EXPECT_EQ(volumes[2].mount, "G:\\");
    EXPECT_EQ(DiskInfo::from_figures(volumes, {}).total_space, 400u);
}

// Drives H: to K: hang until all four are being asked at once: asked one
// after another, each waits out the whole deadline alone and is left out.
std::mutex meet_mutex;
std::condition_variable meet_changed;
int meeting = 0;

DriveAnswer meeting_query(const std::wstring& root) {
    if (root >= L"H:\\" && root <= L"K:\\") {
        std::unique_lock<std::mutex> lock(meet_mutex);
        ++meeting;
        meet_changed.notify_all();
        meet_changed.wait(lock, [] { return meeting >= 4; });
    }
    return answer(DRIVE_FIXED, L"", 10, 5);
}

TEST(WindowsDisk, StuckDrivesAreAskedSideBySideUnderOneDeadline) {
    auto volumes = read_volumes({L"C:\\", L"H:\\", L"I:\\", L"J:\\", L"K:\\", L"L:\\"}, meeting_query,
                                std::chrono::seconds(10));
    std::vector<std::string> mounts;
    for (const VolumeFigures& v : volumes) mounts.push_back(v.mount);
    EXPECT_EQ(mounts, (std::vector<std::string>{"C:\\", "H:\\", "I:\\", "J:\\", "K:\\", "L:\\"}));
}

// Every drive of `stuck_roots` hangs until the test ends it.
std::mutex stuck_mutex;
std::condition_variable stuck_released;
bool stuck_free = false;
std::atomic<int> stuck_inside{0};

DriveAnswer stuck_query(const std::wstring&) {
    ++stuck_inside;
    {
        std::unique_lock<std::mutex> lock(stuck_mutex);
        stuck_released.wait(lock, [] { return stuck_free; });
    }
    --stuck_inside;
    return answer(DRIVE_FIXED, L"", 10, 5);
}

DriveAnswer refused_query(const std::wstring& root) {
    if (root == L"N:\\") return answer(DRIVE_REMOTE, L"share", 100, 50);
    return answer(DRIVE_FIXED, L"", 0, 0, ERROR_ACCESS_DENIED);
}

DriveAnswer no_local_drive_query(const std::wstring& root) {
    if (root == L"E:\\") return answer(DRIVE_REMOVABLE, L"", 0, 0, ERROR_NOT_READY);  // card reader, no card
    if (root == L"G:\\") return answer(DRIVE_CDROM, L"DVD", 4, 0);
    return answer(DRIVE_REMOTE, L"share", 100, 50);
}

TEST(WindowsDisk, NoDriveAnsweringIsAnErrorNotAMachineWithoutDrives) {
    auto message = [](const std::vector<std::wstring>& roots, DriveQuery ask) -> std::string {
        try {
            read_volumes(roots, ask, std::chrono::milliseconds(200));
        } catch (const CollectionError& e) {
            return e.what();
        }
        return "no error";
    };
    // None answers in time, then (still stuck) none is asked: the first
    // drive's failure both times.
    // (Letters no other test asks: a stuck drive stays pending for the
    // whole process until its query returns.)
    const std::string no_answer = "Failed to read the space of Q:\\: no answer within 200 ms";
    EXPECT_EQ(message({L"Q:\\", L"R:\\", L"W:\\"}, stuck_query), no_answer);
    EXPECT_EQ(message({L"Q:\\", L"R:\\", L"W:\\"}, stuck_query), no_answer);
    EXPECT_EQ(stuck_inside.load(), 3);
    // Every local drive refusing: the first refusal (a network share is no
    // candidate).
    EXPECT_EQ(message({L"N:\\", L"C:\\", L"D:\\"}, refused_query).rfind("Failed to read the space of C:\\: ", 0), 0u);
    // No local drive at all is a machine without drives.
    EXPECT_TRUE(read_volumes({L"E:\\", L"G:\\", L"N:\\"}, no_local_drive_query, std::chrono::seconds(60)).empty());
    EXPECT_TRUE(read_volumes({}, no_local_drive_query, std::chrono::seconds(60)).empty());

    {
        std::lock_guard<std::mutex> lock(stuck_mutex);
        stuck_free = true;
    }
    stuck_released.notify_all();
    for (int tries = 0; tries < 6000 && stuck_inside.load() != 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(stuck_inside.load(), 0);
}

TEST(WindowsDisk, ReaderOnThisMachine) {
    // Wine maps C: to its prefix and Z: to /, both fixed drives.
    auto volumes = platform::read_volume_figures();
    ASSERT_FALSE(volumes.empty());
    bool c_drive = false;
    for (const VolumeFigures& v : volumes) {
        EXPECT_GT(v.total_bytes, 0u);
        EXPECT_LE(v.available_bytes, v.total_bytes);
        c_drive |= v.mount == "C:\\";
    }
    EXPECT_TRUE(c_drive);
}

}  // namespace
