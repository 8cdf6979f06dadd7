#include <gtest/gtest.h>

#include <string>

#include "linux/collectors/collectors.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;

namespace {

TEST(XfsStats, CountsAsTheNodeExporterReadsThem) {
    struct Case {
        const char* text;
        bool fails;
    };
    const Case cases[] = {
        {"rw 4294967295 0\nxpc 18446744073709551615 1 2\n", false},  // 32 bits, and 64 in xpc
        {"rw 4294967296 0\n", true},                                 // past 32 bits
        {"push_ail 1 x\n", true},                                    // even a line it does not use
        {"vnodes 1 2 3 4 5 6 7\n", false},                           // older kernels: no free count
        {"vnodes 1 2 3 4 5 6\n", true},
        {"ig 1 2 3 4 5 6 7 8\n", true},
        {"debug\n\nunknown 5 6 7\n", false},  // a label alone, a blank line, a line it does not know
        {"rw -1 2\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.fails) {
            EXPECT_THROW(ls::parse_xfs_stats(c.text), system_info_core::CollectionError);
        } else {
            EXPECT_NO_THROW(ls::parse_xfs_stats(c.text));
        }
    }
    auto stats = ls::parse_xfs_stats("rw 7 9\nxpc 18446744073709551615 1 2\n");
    EXPECT_EQ(stats.at("rw"), (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(stats.at("xpc")[0], UINT64_MAX);
}

}  // namespace
