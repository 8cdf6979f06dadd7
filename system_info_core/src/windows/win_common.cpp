/*
 * Turns raw Windows calls into plain values or exceptions: wide text into UTF-8, error codes into
 * sentences, registry values into strings and numbers, and a growing buffer into one
 * NtQuerySystemInformation answer. A failing code is put into words by system_message or
 * nt_status_message, failure_text sets the subject in front, and a CollectionError carries the
 * result. Absence is kept apart from failure: it comes back as nullopt, or through the caller's
 * flag for a system query. The ntdll handle and the two functions looked up in it are
 * function-local statics, resolved on first use and shared by later calls from any thread.
 */
#include "windows/win_common.hpp"

#include <winternl.h>

#include <cstdio>
#include <cstring>

#include "common/text.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::windows_source {

namespace {

// As LONG these are negative, like the failing statuses they are compared with; the query loop
// takes status >= 0 as success.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kInvalidInfoClass = static_cast<LONG>(0xC0000003);
constexpr LONG kNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
constexpr std::uint64_t kEpochAsFiletime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

// The system's text as FormatMessageW gives it, trimmed; nothing when it
// has none.
std::optional<std::string> formatted_message(DWORD flags, HMODULE module, DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of &text and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 as they are, since no arguments are passed for them.
    DWORD length = ::FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                    code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return std::nullopt;
    std::string message = utf8_from_wide(text, length);
    ::LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied", so the message can be placed inside a
    // longer sentence. A text of such characters alone ends up empty and counts as no message,
    // which sends the callers to their next fallback.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) return std::nullopt;
    return message;
}

using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);
using NtQuerySystemInformationFn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);

// Looked up once per process: GetModuleHandle and GetProcAddress take the
// loader lock, which a thread loading a library (DXGI on a reader, another
// add-on in a Worker) holds for as long as that library takes to start.
HMODULE ntdll() {
    static const HMODULE module = ::GetModuleHandleW(L"ntdll.dll");
    return module;
}

template <class Fn>
Fn ntdll_function(const char* name) {
    HMODULE module = ntdll();
    if (module == nullptr) return nullptr;
    // A missing export stays a null pointer through both casts, so callers must test the result
    // before calling it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

std::string utf8_from_wide(const wchar_t* text, std::size_t count) {
    if (text == nullptr) return {};
    return detail::utf8_from_utf16(text, count);
}

std::string utf8_from_wide(const wchar_t* text) {
    if (text == nullptr) return {};
    std::size_t length = 0;
    while (text[length] != L'\0') ++length;
    return utf8_from_wide(text, length);
}

std::string system_message(DWORD error) {
    auto message = formatted_message(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
    if (message) return std::move(*message);
    // An HRESULT reads best in hexadecimal, as the SDK's headers write them.
    if (error & 0x80000000u) {
        char code[32];
        std::snprintf(code, sizeof code, "Windows error 0x%08lX", static_cast<unsigned long>(error));
        return code;
    }
    return "Windows error " + std::to_string(error);
}

std::string nt_status_message(LONG status) {
    HMODULE module = ntdll();
    if (module != nullptr) {
        auto message = formatted_message(FORMAT_MESSAGE_FROM_HMODULE, module, static_cast<DWORD>(status));
        if (message) return std::move(*message);
    }
    static const auto to_dos_function = ntdll_function<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
    if (auto to_dos = to_dos_function) {
        // Reached when ntdll has no text of its own for the status: the mapped Win32 code is
        // looked up in the system's table instead.
        ULONG error = to_dos(status);
        // ERROR_MR_MID_NOT_FOUND: the status has no Win32 counterpart.
        if (error != ERROR_MR_MID_NOT_FOUND) {
            auto message = formatted_message(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
            if (message) return std::move(*message);
        }
    }
    char code[32];
    std::snprintf(code, sizeof code, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
    return code;
}

std::string failure_text(const std::string& what, const std::string& message) {
    return "Failed to read " + what + ": " + message;
}

void throw_win32_failure(const std::string& what, DWORD error) {
    throw CollectionError(failure_text(what, system_message(error)));
}

void throw_nt_failure(const std::string& what, LONG status) {
    throw CollectionError(failure_text(what, nt_status_message(status)));
}

namespace {

// The raw value's bytes; nothing when the key or value is absent.
std::optional<std::vector<std::uint8_t>> registry_value(const wchar_t* key, const wchar_t* value, DWORD wanted_type) {
    HKEY handle = nullptr;
    std::string shown = "the registry value HKLM\\" + utf8_from_wide(key) + "\\" + utf8_from_wide(value);
    LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) throw_win32_failure(shown, static_cast<DWORD>(rc));
    // 256 bytes is a first guess. On ERROR_MORE_DATA size holds the bytes needed, and the loop
    // asks again because the value may have changed between the two calls.
    std::vector<std::uint8_t> bytes(256);
    DWORD type = 0;
    for (;;) {
        DWORD size = static_cast<DWORD>(bytes.size());
        rc = ::RegQueryValueExW(handle, value, nullptr, &type, bytes.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            bytes.resize(static_cast<std::size_t>(size) + 2);
            continue;
        }
        if (rc == ERROR_SUCCESS) bytes.resize(size);
        break;
    }
    ::RegCloseKey(handle);
    // rc outlives the closing of the key, so neither the return nor the throw below leaks the
    // handle.
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) throw_win32_failure(shown, static_cast<DWORD>(rc));
    // An expandable string is accepted where plain text is wanted, but its %NAME% references are
    // returned unexpanded.
    if (type != wanted_type && !(wanted_type == REG_SZ && type == REG_EXPAND_SZ)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> registry_string(const wchar_t* key, const wchar_t* value) {
    auto bytes = registry_value(key, value, REG_SZ);
    if (!bytes) return std::nullopt;
    // The stored text may or may not end in its NUL.
    std::vector<wchar_t> units(bytes->size() / sizeof(wchar_t));
    // The bytes are copied into wchar_t units rather than read in place through a cast. An odd
    // trailing byte is dropped: 5 bytes give 2 units.
    if (!units.empty()) std::memcpy(units.data(), bytes->data(), units.size() * sizeof(wchar_t));
    std::size_t length = 0;
    while (length < units.size() && units[length] != L'\0') ++length;
    return utf8_from_wide(units.data(), length);
}

std::optional<DWORD> registry_dword(const wchar_t* key, const wchar_t* value) {
    auto bytes = registry_value(key, value, REG_DWORD);
    // The size check comes first because the copy below reads exactly four bytes, whatever length
    // was stored under the type.
    if (!bytes || bytes->size() != sizeof(DWORD)) return std::nullopt;
    DWORD number;
    std::memcpy(&number, bytes->data(), sizeof number);
    return number;
}

SystemInformation query_system_information(int info_class, const std::string& what, bool* unsupported) {
    static const auto query = ntdll_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
    if (query == nullptr) throw_win32_failure(what, ERROR_PROC_NOT_FOUND);
    SystemInformation answer;
    std::size_t bytes = 64 * 1024;
    for (;;) {
        // Rounds up to whole 8-byte words: 65536 bytes make 8192 words. Each attempt starts from a
        // zeroed buffer, so nothing of a failed one remains.
        answer.storage.assign((bytes + 7) / 8, 0);
        ULONG needed = 0;
        LONG status = query(info_class, answer.storage.data(), static_cast<ULONG>(answer.storage.size() * 8), &needed);
        if (status >= 0) {
            // Capped at the buffer's size, so that a reader walking length bytes stays inside
            // storage.
            answer.length = needed <= answer.storage.size() * 8 ? needed : answer.storage.size() * 8;
            return answer;
        }
        if (unsupported != nullptr && (status == kInvalidInfoClass || status == kNotImplemented)) {
            *unsupported = true;
            answer.storage.clear();
            return answer;
        }
        if (status != kInfoLengthMismatch && status != kBufferTooSmall && status != kBufferOverflow) {
            throw_nt_failure(what, status);
        }
        // The list can grow between two calls (a process started): leave room.
        std::size_t next = needed > bytes ? static_cast<std::size_t>(needed) + needed / 4 : bytes * 2;
        // A needed of 100000 against 65536 bytes gives 125000; a needed no larger than the buffer,
        // zero included, doubles it to 131072. Either way the size grows, and past 1 GiB the last
        // status is thrown, so the loop ends.
        if (next > (std::size_t{1} << 30)) throw_nt_failure(what, status);
        bytes = next;
    }
}

std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime) {
    if (filetime < kEpochAsFiletime) return 0;
    // Ten million 100 ns units make a second: 15000000 units past the epoch give 1. The test above
    // keeps the unsigned subtraction from wrapping round.
    return (filetime - kEpochAsFiletime) / 10000000ull;
}

}  // namespace system_info_core::windows_source
