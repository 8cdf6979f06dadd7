/*
 * Turns the system's memory status and page-file list into physical and swap figures in bytes. The
 * arithmetic sits in functions that take data already fetched, while the platform functions make
 * the system calls. A full reading takes one status snapshot for physical memory, then sets swap
 * from the page-file chain or, if that query is reported unsupported, from the same snapshot. A
 * failed status call or a broken chain throws, so no partial figures are returned.
 */
#include "windows/memory_windows.hpp"

#include <winternl.h>

#include <cstring>

#include "memory_platform.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::windows_source {

namespace {

constexpr int kSystemPageFileInformation = 18;
constexpr char kPageFiles[] = "the page files (NtQuerySystemInformation)";

}  // namespace

MemoryFigures memory_from_status(const MEMORYSTATUSEX& status) {
    MemoryFigures figures;
    figures.total_bytes = status.ullTotalPhys;
    figures.used_bytes = status.ullAvailPhys <= status.ullTotalPhys ? status.ullTotalPhys - status.ullAvailPhys : 0;
    return figures;
}

void add_page_files(MemoryFigures& figures, const unsigned char* buffer, std::size_t length,
                    std::uint64_t page_bytes) {
    constexpr std::size_t kFixed = offsetof(SYSTEM_PAGEFILE_INFORMATION, FileName);
    std::uint64_t total_pages = 0, used_pages = 0;
    for (std::size_t at = 0; at < length;) {
        if (length - at < kFixed) throw CollectionError(failure_text(kPageFiles, "the answer is cut short"));
        SYSTEM_PAGEFILE_INFORMATION entry;
        // Copied because the byte buffer promises no alignment for the struct. Only the part
        // before FileName is filled, so FileName must not be read.
        std::memcpy(&entry, buffer + at, kFixed);
        // CurrentSize is the documented TotalSize, TotalUsed its TotalInUse.
        total_pages += entry.CurrentSize;
        // Capped per entry so that the unsigned subtraction for free pages cannot wrap.
        used_pages += entry.TotalUsed <= entry.CurrentSize ? entry.TotalUsed : entry.CurrentSize;
        if (entry.NextEntryOffset == 0) break;
        // Comparing with the bytes left avoids overflow in the sum and keeps the next entry's
        // start inside the answer.
        if (entry.NextEntryOffset >= length - at) {
            throw CollectionError(failure_text(kPageFiles, "the answer is cut short"));
        }
        at += entry.NextEntryOffset;
    }
    figures.swap_total_bytes = total_pages * page_bytes;
    figures.swap_free_bytes = (total_pages - used_pages) * page_bytes;
}

void add_commit_swap(MemoryFigures& figures, const MEMORYSTATUSEX& status) {
    std::uint64_t total = status.ullTotalPageFile > status.ullTotalPhys ? status.ullTotalPageFile - status.ullTotalPhys : 0;
    std::uint64_t free =
        status.ullAvailPageFile > status.ullAvailPhys ? status.ullAvailPageFile - status.ullAvailPhys : 0;
    figures.swap_total_bytes = total;
    // With 16 GiB physical (6 available) and a 24 GiB commit limit (10 available), swap is 8 GiB
    // with 4 free. The cap keeps free from exceeding total.
    figures.swap_free_bytes = free <= total ? free : total;
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

MemoryFigures read_memory_figures() {
    namespace ws = windows_source;
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) ws::throw_win32_failure("the memory status", ::GetLastError());
    MemoryFigures figures = ws::memory_from_status(status);
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    bool unsupported = false;
    ws::SystemInformation pages =
        ws::query_system_information(ws::kSystemPageFileInformation, ws::kPageFiles, &unsupported);
    if (unsupported) {
        ws::add_commit_swap(figures, status);
        return figures;
    }
    ws::add_page_files(figures, pages.data(), pages.length, system.dwPageSize);
    return figures;
}

std::uint64_t read_total_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        windows_source::throw_win32_failure("the memory status", ::GetLastError());
    }
    return status.ullTotalPhys;
}

}  // namespace system_info_core::platform
