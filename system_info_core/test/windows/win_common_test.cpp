// Wide text and the system's messages, as every Windows reader uses them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "system_info_core/collection_error.hpp"
#include "windows/win_common.hpp"

namespace {

using namespace system_info_core::windows_source;

TEST(WindowsText, Utf16BecomesUtf8WithLoneSurrogatesReplaced) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"Ethernet", "Ethernet"},
        {L"Wi-Fi \u00e9t\u00e9", "Wi-Fi \xC3\xA9t\xC3\xA9"},
        {L"\u7f51\u7edc", "\xE7\xBD\x91\xE7\xBB\x9C"},
        {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}, "a\xF0\x9F\x98\x80" "b"},  // a pair
        {std::wstring{wchar_t(0xD83D), L'x'}, "\xEF\xBF\xBDx"},                                 // lone high
        {std::wstring{L'x', wchar_t(0xDE00)}, "x\xEF\xBF\xBD"},                                 // lone low
        {std::wstring{wchar_t(0xD83D)}, "\xEF\xBF\xBD"},                                        // high at the end
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // reversed pair
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_from_wide(c.wide.data(), c.wide.size()), c.utf8);
    wchar_t field[8] = {L'C', L':', 0, L'x'};
    EXPECT_EQ(utf8_from_wide_field(field), "C:");
    wchar_t full[2] = {L'a', L'b'};  // no NUL inside the array: all of it
    EXPECT_EQ(utf8_from_wide_field(full), "ab");
}

TEST(WindowsErrors, FailuresCarryTheSystemsMessage) {
    std::string denied = system_message(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.empty());
    EXPECT_NE(denied.find("ccess"), std::string::npos) << denied;
    EXPECT_NE(denied.back(), '\n');
    EXPECT_NE(denied.back(), '.');
    EXPECT_EQ(system_message(0x2FFFFFFF), "Windows error 805306367");
    EXPECT_EQ(system_message(0xA0FF1234), "Windows error 0xA0FF1234");
    try {
        throw_win32_failure("the volume C:", ERROR_ACCESS_DENIED);
        FAIL();
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to read the volume C:: " + denied);
    }
    // STATUS_INSUFFICIENT_RESOURCES: ntdll's text or that of its Win32 code
    // (ERROR_NO_SYSTEM_RESOURCES), never an empty one.
    std::string resources = nt_status_message(static_cast<LONG>(0xC000009A));
    EXPECT_FALSE(resources.empty());
    EXPECT_EQ(resources.find("NTSTATUS"), std::string::npos) << resources;
    // A status with no text anywhere is named by its number.
    EXPECT_EQ(nt_status_message(static_cast<LONG>(0xE0FF1234)), "NTSTATUS 0xE0FF1234");
}

TEST(WindowsErrors, AFailingSystemQueryThrowsItsStatusMessage) {
    // An information class no system has: STATUS_INVALID_INFO_CLASS.
    const int kNoSuchClass = 0x7FFE;
    try {
        query_system_information(kNoSuchClass, "the test class");
        FAIL();
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to read the test class: " + nt_status_message(static_cast<LONG>(0xC0000003)));
    }
    bool unsupported = false;
    SystemInformation answer = query_system_information(kNoSuchClass, "the test class", &unsupported);
    EXPECT_TRUE(unsupported);
    EXPECT_EQ(answer.length, 0u);
    // A class every system has grows its buffer until the answer fits.
    answer = query_system_information(5, "the process list");
    EXPECT_GT(answer.length, 0u);
}

TEST(WindowsTime, FiletimeBecomesUnixSeconds) {
    EXPECT_EQ(unix_seconds_from_filetime(116444736000000000ull), 0u);
    EXPECT_EQ(unix_seconds_from_filetime(116444736000000000ull + 17000000009999999ull), 1700000000u);
    EXPECT_EQ(unix_seconds_from_filetime(5), 0u);
}

}  // namespace
