// What every Windows reader shares: wide text as UTF-8, the system's own
// message for a failed call, registry values, and the NtQuerySystemInformation
// buffer loop.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace system_info_core::windows_source {

// Wide text of `count` units (or up to its NUL when `count` is -1) as UTF-8.
std::string utf8_from_wide(const wchar_t* text, std::size_t count);
std::string utf8_from_wide(const wchar_t* text);
// A fixed-size array of the system's (a struct field) up to its first NUL.
template <std::size_t N>
std::string utf8_from_wide_field(const wchar_t (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != L'\0') ++length;
    return utf8_from_wide(field, length);
}

// The system's text for a Win32 error code, without the trailing period and
// line break; "Windows error N" (an HRESULT in hexadecimal) when the system
// has none.
std::string system_message(DWORD error);
// The same for an NTSTATUS: ntdll's own text, else that of the Win32 code it
// maps to, else "NTSTATUS 0xC0000017".
std::string nt_status_message(LONG status);

// "Failed to read <what>: <message>", the form every reader's fault takes.
std::string failure_text(const std::string& what, const std::string& message);
[[noreturn]] void throw_win32_failure(const std::string& what, DWORD error);
[[noreturn]] void throw_nt_failure(const std::string& what, LONG status);

// A value under HKEY_LOCAL_MACHINE\<key>: nothing when the key or value is
// not there (or of another type); any other fault throws.
std::optional<std::string> registry_string(const wchar_t* key, const wchar_t* value);
std::optional<DWORD> registry_dword(const wchar_t* key, const wchar_t* value);

// One NtQuerySystemInformation answer of class `info_class`, grown until it
// fits; throws with `what` on any other failure. The buffer is 8-byte
// aligned for the structs it holds. With `unsupported` given, a class this
// system does not implement (STATUS_INVALID_INFO_CLASS, STATUS_NOT_IMPLEMENTED:
// Wine for some) sets it and gives an empty answer instead.
struct SystemInformation {
    std::vector<std::uint64_t> storage;
    std::size_t length = 0;  // bytes the system wrote
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(storage.data()); }
};
SystemInformation query_system_information(int info_class, const std::string& what, bool* unsupported = nullptr);

// FILETIME-style 100 ns units since 1601-01-01 as whole seconds since the
// Unix epoch (fraction dropped); 0 for an instant before the epoch.
std::uint64_t unix_seconds_from_filetime(std::uint64_t filetime);

}  // namespace system_info_core::windows_source
