/*
 * Runs the tapestats collector on a scratch sysfs tree holding one tape drive and checks what its
 * in_flight text does to the outcome. A bad counter is expected as a failed outcome with an error
 * text, not as an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "linux/collectors/collectors.hpp"
#include "scratch_dir.hpp"

namespace ls = system_info_core::linux_source;

namespace {

// What the exporter itself dies on (it dereferences the failed parse) fails
// the one collector here.
TEST(Tapestats, CounterThatIsNoNumberFailsTheCollector) {
    struct Case {
        const char* what;
        const char* in_flight;
        bool success;
    };
    // The last text is 2^64, one more than an unsigned 64-bit integer can hold.
    const Case cases[] = {
        {"a count", "3\n", true},
        {"text", "x\n", false},
        {"negative", "-1\n", false},
        {"past 64 bits", "18446744073709551616\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir root;
        root.write("sys/class/scsi_tape/st0/stats/in_flight", c.in_flight);
        root.write("sys/class/scsi_tape/st0/stats/io_ns", "5\n");
        system_info_core::MetricsOptions options;
        options.sysfs = root.path() + "/sys";
        options.collectors = {"tapestats"};
        system_info_core::MetricsSnapshot snapshot;
        ls::run_collectors(options, snapshot);
        ASSERT_EQ(snapshot.collectors.size(), 1u);
        const auto& outcome = snapshot.collectors[0];
        EXPECT_EQ(outcome.success, c.success) << outcome.error;
        if (c.success) {
            // Ten figures are expected although only two counter files were written.
            ASSERT_EQ(outcome.figures.size(), 10u);
            EXPECT_EQ(outcome.figures[0].value, 3);
            // The 5 written to io_ns is nanoseconds and comes out in seconds.
            EXPECT_EQ(outcome.figures[1].value, 5e-9);
        } else {
            EXPECT_NE(outcome.error.find("in_flight"), std::string::npos) << outcome.error;
        }
    }
}

}  // namespace
