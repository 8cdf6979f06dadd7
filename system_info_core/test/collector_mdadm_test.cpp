#include <gtest/gtest.h>

#include <string>

#include "linux/collectors/collectors.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;

namespace {

TEST(Mdstat, TruncatedOrUnreadableArraysFailTheCollector) {
    const char* const cases[] = {
        // The status lines cut off.
        "md0 : active raid1 sdb1[1] sda1[0]\n      523712 blocks super 1.2 [2/2] [UU]\n",
        // Too few fields on the device line.
        "md0 :\n      523712 blocks [2/2] [UU]\n\n\n",
        // No size, and no [n/m] of a redundant array.
        "md0 : active raid1 sda1[0]\n      blocks [2/2] [UU]\n\n\n",
        "md0 : active raid1 sda1[0]\n      523712 blocks super 1.2\n\n\n",
        // A recovery line without its block counts, or with a speed in no unit.
        "md0 : active raid1 sda1[0]\n      100 blocks [2/1] [U_]\n      recovery = 5.0% finish=1.0min speed=5K/sec\n\n",
        "md0 : active raid1 sda1[0]\n      100 blocks [2/1] [U_]\n      recovery = 5.0% (5/100) finish=1.0min "
        "speed=5\n\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ls::parse_mdstat(text), system_info_core::CollectionError);
    }
}

TEST(Mdstat, BigCountsAndPendingSyncs) {
    auto arrays = ls::parse_mdstat(
        "md9 : active raid6 a[0] b[1] c[2] d[3](F)\n      9223372036854775807 blocks level 6 [4/3] [UUU_]\n"
        "      resync=PENDING\n\n");
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].blocks, INT64_MAX);
    EXPECT_EQ(arrays[0].synced, 0);
    EXPECT_EQ(arrays[0].state, "resyncing");
    EXPECT_EQ(arrays[0].required, 4);
    EXPECT_EQ(arrays[0].active, 3);
    EXPECT_EQ(arrays[0].failed, 1u);
}

}  // namespace
