// The whole-system object: eight properties defined together, and a failure at
// any step of its build returns nothing but that failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "napi_double.hpp"
#include "types_all.hpp"

namespace si = system_info_node;

namespace {

// Converts one sample system record into a JavaScript object through a fake Node-API environment
// that counts its calls and can fail a chosen one. The first test reads back the keys and the
// adapter's value, with and without an adapter. The second measures a successful build, then
// repeats it once per call, failing a later call each time.
si::types::AllSystemInfo sample(bool with_gpu) {
    si::types::AllSystemInfo info{};
    info.host.host_name = "host";
    info.networks.resize(2);
    info.networks[0].ip_info.push_back({"127.0.0.1", 8});
    if (with_gpu) info.gpu = si::types::GpuInfo{"Adapter", 8192.0, std::nullopt, std::nullopt, std::nullopt};
    return info;
}

TEST(Snapshot, EightPropertiesInOrder) {
    for (bool with_gpu : {false, true}) {
        napi_env__ env;
        auto built = si::types::to_js(&env, sample(with_gpu));
        ASSERT_TRUE(built);
        EXPECT_EQ(built.value()->keys(), (std::vector<std::string>{"host", "cpu", "memory", "disk", "networks",
                                                                   "currentNetwork", "currentProcess", "gpu"}));
        napi_value gpu = built.value()->get("gpu");
        // The key is there in both cases: a missing adapter shows as null, not as an absent
        // property.
        EXPECT_EQ(gpu->kind, with_gpu ? napi_value__::Kind::Object : napi_value__::Kind::Null);
        EXPECT_TRUE(built.value()->get("networks")->is_array);
    }
}

TEST(Snapshot, EveryFailureStopsTheBuild) {
    napi_env__ counting;
    ASSERT_TRUE(si::types::to_js(&counting, sample(false)));
    // This count bounds the loop below, so both must build the same sample.
    const int total = counting.calls;
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        napi_env__ env;
        env.fail_at = n;
        env.fail_status = napi_generic_failure;
        auto built = si::types::to_js(&env, sample(false));
        ASSERT_FALSE(built) << "a failed build returned an object";
        // Equal counts mean that the failing call was also the last one made.
        EXPECT_EQ(env.calls, n) << "the build went on after the failure";
        EXPECT_FALSE(built.failure().reason.empty());
        // The last three calls: null for the missing adapter, then the outer
        // object and its properties.
        const char* last_three[] = {"Failed to create napi null value", "Failed to create object",
                                    "Failed to define properties"};
        if (n > total - 3) {
            // With a total of 50, n = 48 gives index 0 and n = 50 gives index 2.
            EXPECT_EQ(built.failure().reason, last_three[n - (total - 2)]);
        }
    }
}

}  // namespace
