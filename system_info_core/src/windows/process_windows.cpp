#include "windows/process_windows.hpp"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "process_platform.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::windows_source {

namespace {

constexpr int kSystemProcessInformation = 5;
constexpr char kProcessList[] = "the process list (NtQuerySystemInformation)";

std::uint64_t as_u64(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(value.QuadPart);
}

// The image name, where it lies inside the answer; the idle process has
// none and goes by Task Manager's name for it.
std::string image_name(const SYSTEM_PROCESS_INFORMATION& entry, std::uint32_t pid, const unsigned char* buffer,
                       std::size_t length) {
    std::size_t bytes = entry.ImageName.Length;
    if (entry.ImageName.Buffer == nullptr || bytes == 0) return pid == 0 ? "System Idle Process" : std::string();
    const auto at = reinterpret_cast<std::uintptr_t>(entry.ImageName.Buffer);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    if (at < begin || at - begin > length || bytes > length - (at - begin)) return {};
    std::vector<wchar_t> units(bytes / sizeof(wchar_t));
    std::memcpy(units.data(), buffer + (at - begin), units.size() * sizeof(wchar_t));
    return utf8_from_wide(units.data(), units.size());
}

}  // namespace

std::vector<ProcessSample> process_samples_from_information(const unsigned char* buffer, std::size_t length,
                                                            const ProcessReadOptions& options) {
    std::vector<ProcessSample> samples;
    std::unordered_map<std::uint32_t, std::uint64_t> created;  // id -> CreateTime
    for (std::size_t at = 0; at < length;) {
        if (length - at < sizeof(SYSTEM_PROCESS_INFORMATION)) {
            throw CollectionError(failure_text(kProcessList, "the answer is cut short"));
        }
        SYSTEM_PROCESS_INFORMATION entry;
        std::memcpy(&entry, buffer + at, sizeof entry);
        ProcessSample sample;
        sample.pid = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry.UniqueProcessId));
        sample.parent_pid =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry.InheritedFromUniqueProcessId));
        if (sample.parent_pid == sample.pid) sample.parent_pid = 0;
        std::uint64_t create_time = as_u64(entry.CreateTime);
        sample.start_key = create_time;
        // 100 ns units throughout.
        sample.cpu_time_ns = (as_u64(entry.UserTime) + as_u64(entry.KernelTime)) * 100;
        if (options.names_and_memory) {
            sample.name = image_name(entry, sample.pid, buffer, length);
            // The idle and system processes carry no creation time.
            sample.start_time_seconds = create_time != 0 ? unix_seconds_from_filetime(create_time) : 0;
            sample.resident_bytes = entry.VirtualMemoryCounters.WorkingSetSize;
        }
        if (options.disk_counters) {
            sample.read_bytes = entry.IoCounters.ReadTransferCount;
            sample.written_bytes = entry.IoCounters.WriteTransferCount;
        }
        created.emplace(sample.pid, create_time);
        samples.push_back(std::move(sample));
        if (entry.NextEntryOffset == 0) break;
        if (entry.NextEntryOffset >= length - at) {
            throw CollectionError(failure_text(kProcessList, "the answer is cut short"));
        }
        at += entry.NextEntryOffset;
    }
    // Windows keeps the id of a parent that ended, and may give that id to
    // a later process: one created after the child cannot be its parent.
    for (ProcessSample& sample : samples) {
        if (sample.parent_pid == 0) continue;
        auto parent = created.find(sample.parent_pid);
        if (parent != created.end() && parent->second > sample.start_key) sample.parent_pid = 0;
    }
    // In id order, as the rules and the scan on other systems list them.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; });
    return samples;
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

std::vector<ProcessSample> read_process_samples(const std::string&, const ProcessReadOptions& options) {
    ws::SystemInformation answer = ws::query_system_information(ws::kSystemProcessInformation, ws::kProcessList);
    return ws::process_samples_from_information(answer.data(), answer.length, options);
}

// Each read gives the whole table with its creation times: two of them.
std::pair<std::vector<ProcessSample>, std::vector<ProcessSample>> read_disk_counter_pair(const std::string& root) {
    ProcessReadOptions options;
    options.disk_counters = true;
    options.names_and_memory = false;
    std::vector<ProcessSample> first = read_process_samples(root, options);
    return {std::move(first), read_process_samples(root, options)};
}

// One read gives the whole table; there is no cheaper subtree.
std::optional<std::vector<ProcessSample>> read_process_subtree(const std::string&, std::uint32_t, bool,
                                                               const ProcessReadOptions&) {
    return std::nullopt;
}

std::optional<std::uint32_t> calling_process_id(const std::string&) {
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace system_info_core::platform
