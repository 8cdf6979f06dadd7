// The Windows volume reader: the logical drives that are local storage, each
// asked for its label and space on a helper thread so that a drive that does
// not answer (a dead disk, a hung file-system driver) cannot hang the call.
#pragma once

#include "windows/win_common.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "system_info_core/disk.hpp"

namespace system_info_core::windows_source {

// The roots of a GetLogicalDriveStringsW answer ("C:\\", "D:\\"): strings
// ended by NUL, the list by an empty one; `length` units at most.
std::vector<std::wstring> drive_roots(const wchar_t* buffer, std::size_t length);

// What one drive answered.
struct DriveAnswer {
    UINT type = DRIVE_UNKNOWN;  // GetDriveTypeW
    DWORD error = 0;            // of the label or space query; 0 when both answered
    std::wstring volume_name;   // "\\?\Volume{GUID}\"; empty where there is none (subst, network)
    std::wstring label;         // GetVolumeInformationW
    DWORD serial_number = 0;
    std::wstring file_system;
    DWORD file_system_flags = 0;
    std::uint64_t total_bytes = 0;      // GetDiskFreeSpaceExW
    std::uint64_t available_bytes = 0;  // to the caller (quotas included)
    std::uint64_t free_bytes = 0;
};

// The system's answer for `root`: its type, and for local storage its
// label and space.
DriveAnswer ask_drive(const std::wstring& root);

// Local storage: fixed drives, and removable ones with media (one without
// answers ERROR_NOT_READY and is left out with the other errors). Network
// shares, optical drives, RAM disks and unknown roots are not volumes.
bool is_local_drive(UINT type);

// The volume of an answer: name = the label, else the drive ("C:"); mount =
// the root. Nothing for a drive that is not local or did not answer; out of
// memory throws.
std::optional<VolumeFigures> volume_from_answer(const std::wstring& root, const DriveAnswer& answer);

// The volumes of `roots` in their order, each asked through `ask` on helper
// threads under one deadline, `patience`: one helper asks them in turn, and
// when it hangs on one the drives after it are asked side by side (the
// shared volume queries of common/volume_queries.hpp). A drive that has not
// answered by then is left out, and while that query is still stuck later
// calls leave the drive out at once. When no drive is listed though one
// failed or did not answer, the first such failure throws: the system
// failing is not a machine without drives. Drives that show the same volume
// (the same volume name, else the same serial number, size and file system:
// a subst drive, a second letter) are one volume, listed at its first drive,
// so the totals count it once.
using DriveQuery = DriveAnswer (*)(const std::wstring& root);
std::vector<VolumeFigures> read_volumes(const std::vector<std::wstring>& roots, DriveQuery ask,
                                        std::chrono::milliseconds patience);

}  // namespace system_info_core::windows_source
