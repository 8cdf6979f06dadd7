#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "linux/collectors/collectors.hpp"

namespace ls = system_info_core::linux_source;

namespace {

TEST(BcacheFigure, HumanFormAsTheNodeExporterReadsIt) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"546", 546},
        {"4.5k", 4596},     // 4 + 5/10.24 KiB
        {"2.3M", 2404352},  // 2 + 3/10.24 MiB
        {"20.4G", 21894266880},
        {"1.9k", 1924},       // bch_hprint writes one digit of tenths, read as 9/10.24
        {"1.2.3M", 1253376},  // only the first fraction counts
        {"5x", 0},            // a unit the kernel never writes counts as nothing
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.xk", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ls::parse_bcache_figure(c.text), c.value);
    }
}

}  // namespace
