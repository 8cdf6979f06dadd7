// The UTF-16 converter the Windows readers use, on every platform (char16_t
// here; wchar_t on Windows).
#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace {

using system_info_core::detail::utf8_from_utf16;

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"eth0", "eth0"},
        {u"\u00e9\u07ff\u0800\uffff", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},  // each length's edge
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string{0xD800}, "\xEF\xBF\xBD"},
        {std::u16string{0xDC00, u'a'}, "\xEF\xBF\xBD" "a"},
        {std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // lone high, then a pair
        {std::u16string{u'x', 0}, std::string("x\0", 2)},                            // a NUL is a character
    };
    for (const Case& c : cases) {
        std::string got = utf8_from_utf16(c.utf16.data(), c.utf16.size());
        EXPECT_EQ(got, c.utf8);
        EXPECT_TRUE(system_info_core::detail::is_valid_utf8(got));
    }
}

}  // namespace
