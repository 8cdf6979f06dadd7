// Label values from kernel names: UTF-8 always, and two names never one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "system_info_core/label_text.hpp"

namespace {

using system_info_core::label_text;

TEST(LabelText, KeepsPlainTextAndEscapesTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"eth0", "eth0"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                 // valid UTF-8 stays
        {"a\\b", "a\\b"},                               // a backslash alone stays
        {"eth\xFF", "eth\\xff"},                        // an invalid byte
        {"eth\xFE", "eth\\xfe"},
        {"\xC3", "\\xc3"},                              // a cut sequence
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},            // a surrogate
        {"a\\xff", "a\\\\xff"},                         // text that looks escaped is escaped
        {"a\\b\xFF", "a\\\\b\\xff"},                    // with invalid bytes, backslashes double
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(label_text(c.in), c.out) << c.in;
}

TEST(LabelText, NamesThatDifferOnlyInInvalidBytesStayDistinct) {
    const std::string names[] = {"eth\xFE", "eth\xFF", "eth\xEF\xBF\xBD", "eth\\xff", "eth\\xfe", "eth\\\\xff",
                                 "eth"};
    std::set<std::string> labels;
    for (const auto& name : names) labels.insert(label_text(name));
    EXPECT_EQ(labels.size(), std::size(names));
}

}  // namespace
