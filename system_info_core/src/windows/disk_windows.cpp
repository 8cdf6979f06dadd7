#include "windows/disk_windows.hpp"

#include <set>
#include <system_error>
#include <tuple>

#include "common/volume_queries.hpp"
#include "disk_platform.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::windows_source {

std::vector<std::wstring> drive_roots(const wchar_t* buffer, std::size_t length) {
    std::vector<std::wstring> roots;
    std::size_t start = 0;
    while (start < length && buffer[start] != L'\0') {
        std::size_t end = start;
        while (end < length && buffer[end] != L'\0') ++end;
        roots.emplace_back(buffer + start, end - start);
        start = end + 1;
    }
    return roots;
}

DriveAnswer ask_drive(const std::wstring& root) {
    DriveAnswer answer;
    answer.type = ::GetDriveTypeW(root.c_str());
    if (!is_local_drive(answer.type)) return answer;
    // No "insert a disk" dialog for an empty removable drive; the thread's
    // own mode, so the process's setting is left alone.
    DWORD previous_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t file_system[MAX_PATH + 1] = {};
    DWORD max_component = 0;
    wchar_t volume_name[MAX_PATH + 1] = {};
    // Only a volume's own mount point has a name; a subst drive has none.
    if (::GetVolumeNameForVolumeMountPointW(root.c_str(), volume_name, MAX_PATH + 1)) answer.volume_name = volume_name;
    if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &answer.serial_number, &max_component,
                                 &answer.file_system_flags, file_system, MAX_PATH + 1)) {
        answer.error = ::GetLastError();
    } else {
        answer.label = label;
        answer.file_system = file_system;
        ULARGE_INTEGER available{}, total{}, free{};
        if (::GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
            answer.available_bytes = available.QuadPart;
            answer.total_bytes = total.QuadPart;
            answer.free_bytes = free.QuadPart;
        } else {
            answer.error = ::GetLastError();
        }
    }
    ::SetThreadErrorMode(previous_mode, nullptr);
    return answer;
}

bool is_local_drive(UINT type) { return type == DRIVE_FIXED || type == DRIVE_REMOVABLE; }

std::optional<VolumeFigures> volume_from_answer(const std::wstring& root, const DriveAnswer& answer) {
    if (!is_local_drive(answer.type)) return std::nullopt;
    std::string drive = utf8_from_wide(root.data(), root.size());
    // Running out of memory is the system failing; any other error (no
    // media, refused, a disk answering with an I/O error) concerns that
    // drive alone.
    if (answer.error == ERROR_NOT_ENOUGH_MEMORY || answer.error == ERROR_OUTOFMEMORY) {
        throw_win32_failure("the space of " + drive, answer.error);
    }
    if (answer.error != 0) return std::nullopt;
    VolumeFigures volume;
    volume.name = utf8_from_wide(answer.label.data(), answer.label.size());
    while (!drive.empty() && drive.back() == '\\') drive.pop_back();
    if (volume.name.empty()) volume.name = drive;
    volume.mount = utf8_from_wide(root.data(), root.size());
    volume.total_bytes = answer.total_bytes;
    volume.available_bytes = answer.available_bytes;
    volume.free_bytes = answer.free_bytes;
    volume.fs_type = utf8_from_wide(answer.file_system.data(), answer.file_system.size());
    volume.read_only = (answer.file_system_flags & FILE_READ_ONLY_VOLUME) != 0;
    return volume;
}

std::vector<VolumeFigures> read_volumes(const std::vector<std::wstring>& roots, DriveQuery ask,
                                        std::chrono::milliseconds patience) {
    // Each drive a group of its own: which letters show one volume is known
    // only from the answers.
    detail::VolumeQueries<std::wstring, DriveAnswer> queries;
    queries.keys = roots;
    for (const std::wstring& root : roots) queries.pending_keys.push_back(utf8_from_wide(root.data(), root.size()));
    queries.ask = [ask](const std::wstring& root) noexcept {
        try {
            return ask(root);
        } catch (...) {
            DriveAnswer failed;
            failed.type = DRIVE_FIXED;
            failed.error = ERROR_NOT_ENOUGH_MEMORY;
            return failed;
        }
    };
    detail::QueryTiming timing;
    timing.patience = patience;
    auto results = detail::ask_volumes(std::move(queries), timing);
    if (results.start_error != 0) {
        throw CollectionError(failure_text("volume space", std::generic_category().message(results.start_error)));
    }
    // A drive still stuck from an earlier call counts as not answering, as
    // does one refusing or failing; a removable drive without media is
    // simply not a volume.
    detail::FirstFailure first_failure;
    std::vector<std::optional<DriveAnswer>> answers(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string drive = utf8_from_wide(roots[i].data(), roots[i].size());
        if (results.states[i] != detail::QueryState::kAnswered) {
            first_failure.note(i, detail::no_answer_text(drive, patience));
            continue;
        }
        DriveAnswer& answer = results.answers[i];
        if (is_local_drive(answer.type) && answer.error != 0 &&
            !(answer.type == DRIVE_REMOVABLE && answer.error == ERROR_NOT_READY)) {
            first_failure.note(i, "the space of " + drive + ": " + system_message(answer.error));
        }
        answers[i] = std::move(answer);
    }
    // A volume's own drives go by its name; a drive without one (subst) by
    // the serial number, size and file system of the volume it shows, which
    // lists it under that volume wherever its letter falls.
    using SerialKey = std::tuple<DWORD, std::uint64_t, std::wstring>;
    auto serial_key = [](const DriveAnswer& a) { return SerialKey{a.serial_number, a.total_bytes, a.file_system}; };
    std::set<SerialKey> named_serials;
    for (const auto& answer : answers) {
        if (answer && !answer->volume_name.empty() && answer->serial_number != 0) {
            named_serials.insert(serial_key(*answer));
        }
    }
    std::vector<VolumeFigures> volumes;
    std::set<std::wstring> seen_names;
    std::set<SerialKey> seen_serials;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (!answers[i]) continue;
        const DriveAnswer& answer = *answers[i];
        auto volume = volume_from_answer(roots[i], answer);
        if (!volume) continue;
        bool again;
        if (!answer.volume_name.empty()) {
            again = !seen_names.insert(answer.volume_name).second;
        } else {
            again = answer.serial_number != 0 && (named_serials.count(serial_key(answer)) != 0 ||
                                                  !seen_serials.insert(serial_key(answer)).second);
        }
        if (!again) volumes.push_back(std::move(*volume));
    }
    first_failure.throw_if_none_listed(volumes.size());
    return volumes;
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

std::vector<VolumeFigures> read_volume_figures() {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) ws::throw_win32_failure("the logical drives", ::GetLastError());
        if (length < buffer.size()) {
            return ws::read_volumes(ws::drive_roots(buffer.data(), length), ws::ask_drive,
                                    std::chrono::milliseconds(1000));
        }
        buffer.resize(static_cast<std::size_t>(length) + 1);
    }
}

}  // namespace system_info_core::platform
