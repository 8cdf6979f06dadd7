/*
 * Asks Windows for the processor's brand, frequency, times and core count, and turns the raw
 * answers into the library's types. The platform functions at the end make or start the system
 * calls and pass the buffers to conversions in windows_source that touch nothing but their
 * arguments. A failed kernel or power call throws, while a missing registry value becomes an empty
 * brand or a zero frequency. Processor ids run on across groups, so the groups must be read in
 * ascending order.
 */
#include "windows/cpu_windows.hpp"

#include <powrprof.h>

#include <cstring>

#include "common/text.hpp"
#include "cpu_platform.hpp"

namespace system_info_core::windows_source {

namespace {

constexpr wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr int kSystemProcessorPerformanceInformation = 8;
// As a LONG this is negative, so a general `status < 0` test catches it too; code that wants to
// retry has to compare with it first.
constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023);

// A negative count becomes 0, since a plain cast would wrap it to a huge tick value.
std::uint64_t as_u64(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(value.QuadPart);
}

using NtQuerySystemInformationExFn = LONG(WINAPI*)(int, void*, ULONG, void*, ULONG, ULONG*);

// One group's rows. A machine of one group asks without naming it, which
// every Windows version answers; more groups need the Ex form (Windows 7 on).
std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> read_group_performance(WORD group, bool several_groups) {
    const std::string what = "the processor times (NtQuerySystemInformation)";
    if (!several_groups) {
        SystemInformation answer = query_system_information(kSystemProcessorPerformanceInformation, what);
        std::size_t count = answer.length / sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION);
        std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> rows(count);
        if (count != 0) std::memcpy(rows.data(), answer.data(), count * sizeof rows[0]);
        return rows;
    }
    // Looked up once: the lookup takes the loader lock.
    static const auto query = reinterpret_cast<NtQuerySystemInformationExFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformationEx")));
    if (query == nullptr) throw_win32_failure(what, ERROR_PROC_NOT_FOUND);
    // The extra row keeps the buffer from being empty when the count comes back as 0, and leaves
    // room for one processor more than was counted.
    std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> rows(::GetActiveProcessorCount(group) + 1);
    USHORT input = group;
    ULONG written = 0;
    LONG status = query(kSystemProcessorPerformanceInformation, &input, sizeof input, rows.data(),
                        static_cast<ULONG>(rows.size() * sizeof rows[0]), &written);
    if (status < 0) throw_nt_failure(what, status);
    // Cuts the vector to the rows really written, so that an unused spare row is not reported as
    // an idle processor.
    rows.resize(written / sizeof rows[0]);
    return rows;
}

}  // namespace

std::vector<CpuTimes> cpu_times_from_performance(const SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION* rows,
                                                 std::size_t count, std::uint32_t first_id) {
    std::vector<CpuTimes> times;
    times.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t idle = as_u64(rows[i].IdleTime);
        std::uint64_t kernel = as_u64(rows[i].KernelTime);
        std::uint64_t user = as_u64(rows[i].UserTime);
        CpuTimes t;
        t.cpu_id = first_id + static_cast<std::uint32_t>(i);
        t.idle_ticks = idle;
        // With kernel 900, idle 700 and user 100 this gives 300. If idle is ahead of kernel, the
        // difference counts as 0 instead of wrapping, and only user time remains.
        t.busy_ticks = (kernel > idle ? kernel - idle : 0) + user;
        times.push_back(t);
    }
    return times;
}

std::optional<std::uint32_t> count_processor_cores(const unsigned char* buffer, std::size_t length) {
    constexpr std::size_t kHeader = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
    std::uint32_t cores = 0;
    for (std::size_t at = 0; at < length;) {
        if (length - at < kHeader) return std::nullopt;
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX entry;
        // Copies just the relationship and the size, as entries vary in length and the last may be
        // shorter than the full struct. The other fields of `entry` stay unset and must not be
        // read.
        std::memcpy(&entry, buffer + at, kHeader);
        // A size of 0 would keep the loop in place forever, and one beyond the remaining bytes
        // would carry it past the end. With 100 bytes and entries of 48, the third step finds 4
        // bytes left and the whole answer is rejected.
        if (entry.Size < kHeader || entry.Size > length - at) return std::nullopt;
        if (entry.Relationship == RelationProcessorCore) ++cores;
        at += entry.Size;
    }
    if (cores == 0) return std::nullopt;
    return cores;
}

std::uint64_t frequency_mhz(const ProcessorPowerInformation* rows, std::size_t count,
                            std::optional<DWORD> registry_mhz) {
    for (std::size_t i = 0; i < count; ++i) {
        // Rows are matched by number, not position. The MHz test also skips rows the caller zeroed
        // and the system did not fill, which would otherwise pass for processor 0.
        if (rows[i].Number == 0 && rows[i].CurrentMhz != 0) return rows[i].CurrentMhz;
    }
    return registry_mhz.value_or(0);
}

std::string brand_text(std::optional<std::string> registry_brand) {
    if (!registry_brand) return {};
    return std::string(detail::trim(*registry_brand));
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

// The registry's "~MHz" is the fallback; the power manager's current MHz
// below is asked after the sampling window.
CpuEntry read_cpu_entry() {
    CpuEntry entry;
    entry.brand = ws::brand_text(ws::registry_string(ws::kProcessorKey, L"ProcessorNameString"));
    entry.frequency_mhz = ws::registry_dword(ws::kProcessorKey, L"~MHz").value_or(0);
    return entry;
}

std::optional<std::uint64_t> read_current_frequency_mhz() {
    std::vector<ws::ProcessorPowerInformation> power(std::max<DWORD>(1, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    for (;;) {
        LONG status = ::CallNtPowerInformation(ProcessorInformation, nullptr, 0, power.data(),
                                               static_cast<ULONG>(power.size() * sizeof power[0]));
        // Doubling from 64 rows goes 128, 256 and so on; once the buffer has 65536 rows or more,
        // the same status falls through to the throw below, which ends the loop.
        if (status == ws::kBufferTooSmall && power.size() < 65536) {
            power.resize(power.size() * 2);
            continue;
        }
        if (status < 0) ws::throw_nt_failure("the processor frequency (CallNtPowerInformation)", status);
        break;
    }
    // No registry value is passed in, so a 0 here means the power manager gave no figure, and the
    // caller gets nothing instead of a stale fallback.
    std::uint64_t mhz = ws::frequency_mhz(power.data(), power.size(), std::nullopt);
    if (mhz == 0) return std::nullopt;
    return mhz;
}

std::vector<CpuTimes> read_cpu_times() {
    WORD groups = ::GetActiveProcessorGroupCount();
    std::vector<CpuTimes> times;
    std::uint32_t first_id = 0;
    // A group count of 0 still reads group 0, through the form that names no group.
    for (WORD group = 0; group < std::max<WORD>(groups, 1); ++group) {
        auto rows = ws::read_group_performance(group, groups > 1);
        auto group_times = ws::cpu_times_from_performance(rows.data(), rows.size(), first_id);
        times.insert(times.end(), group_times.begin(), group_times.end());
        // Advances by the rows returned, not by a fixed group size: after a group of 40 rows the
        // next one starts at id 40.
        first_id += static_cast<std::uint32_t>(rows.size());
    }
    return times;
}

std::optional<std::uint32_t> read_physical_cores() {
    DWORD length = 0;
    ::GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    // The list may grow between the two calls (a processor added): ask again.
    for (int attempt = 0;; ++attempt) {
        // Eight-byte elements give the entries their alignment. The size is rounded up with one
        // word to spare: 100 bytes become 14 words, or 112 bytes, and a length of 0 still gives a
        // usable buffer.
        std::vector<std::uint64_t> buffer((length + 7) / 8 + 1);
        length = static_cast<DWORD>(buffer.size() * 8);
        if (::GetLogicalProcessorInformationEx(
                RelationProcessorCore, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data()),
                &length)) {
            return ws::count_processor_cores(reinterpret_cast<const unsigned char*>(buffer.data()), length);
        }
        DWORD error = ::GetLastError();
        // A call that finds the buffer too small has stored the needed size in `length`, which the
        // next round allocates from. The ninth such failure throws, as does any other error at
        // once.
        if (error != ERROR_INSUFFICIENT_BUFFER || attempt == 8) ws::throw_win32_failure("the processor cores", error);
    }
}

long configured_processors() { return static_cast<long>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

// No sensor an unprivileged caller can read: WMI's thermal zone class needs
// an administrator and most firmware leaves it empty.
std::vector<SensorSource> list_temperature_sensors() { return {}; }
std::vector<TemperatureSensor> read_temperature_readings(std::vector<SensorSource>&&) { return {}; }

}  // namespace system_info_core::platform
