// Record conversions: narrowing and widening, and the property order and
// presence each JavaScript object gets.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "../../system_info_core/test/small_stack.hpp"
#include "napi_double.hpp"
#include "types_all.hpp"

namespace si = system_info_node;
namespace core = system_info_core;
using Keys = std::vector<std::string>;

namespace {

// Core records pass through each type's from(), which takes them over by move, and the results
// through to_js() into objects of a fake Node-API environment, whose keys and values are read
// back. The first tests compare native figures and need no environment; the later ones check which
// keys an object gets and in what order. An optional field left empty gives no key, whereas a
// whole missing adapter becomes null. The last two tests also make a chosen Node-API call fail.
TEST(Conversions, NarrowAndWiden) {
    core::HostInfo host{};
    host.uptime = (1ull << 32) + 5;  // kept modulo 2^32
    EXPECT_EQ(si::types::HostInfo::from(std::move(host)).uptime, 5u);

    core::ProcessInfo process{};
    process.start_time = (1ull << 32) + 7;
    process.memory_usage = 33.33f;
    // Two children with only the second one marked, so the check below also shows that the list
    // keeps its order.
    process.sub_list = std::vector<core::ProcessInfo>(2);
    (*process.sub_list)[1].pid = 9;
    auto converted = si::types::ProcessInfo::from(std::move(process));
    EXPECT_EQ(converted.start_time, 7u);
    EXPECT_EQ(*converted.memory_usage, 33.33000183105469);  // the float's value, exactly
    ASSERT_TRUE(converted.sub_list);
    EXPECT_EQ((*converted.sub_list)[1].pid, 9u);
    // A figure that was not set on the source stays empty instead of turning into zero.
    EXPECT_FALSE(converted.cpu_usage);

    core::GpuInfo gpu{"Adapter", 8192.0f};
    auto adapter = si::types::GpuInfo::from(std::optional<core::GpuInfo>(std::move(gpu)));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(*adapter->memory_total, 8192.0);
    EXPECT_FALSE(adapter->usage);
}

// Every field distinct, so that a conversion that puts one figure in
// another's place shows.
TEST(Conversions, EachFieldInItsPlace) {
    // The values are given by position, so this line also depends on the declaration order of the
    // core record. The fractions used here are exact in binary, which lets the widened floats be
    // compared with ==.
    core::CpuInfo cpu{"Model", 4, 8, 2.5f, 17.0f, 41.5f};
    auto c = si::types::CpuInfo::from(std::move(cpu));
    EXPECT_EQ(c.model_name, "Model");
    EXPECT_EQ(std::make_tuple(c.physical_cores, c.logical_cores, c.frequency), std::make_tuple(4u, 8u, 2.5));
    EXPECT_EQ(std::make_pair(*c.usage, *c.temperature), std::make_pair(17.0, 41.5));

    core::HostInfo host{"h", "n", "v", "t", "a", "z", {1, 2, 3}, 9};
    auto h = si::types::HostInfo::from(std::move(host));
    EXPECT_EQ((std::vector<std::string>{h.host_name, h.os_name, h.os_version, h.os_type, h.arch, h.time_zone}),
              (std::vector<std::string>{"h", "n", "v", "t", "a", "z"}));
    EXPECT_EQ(std::make_tuple(h.boot_time.days_since_epoch, h.boot_time.second_of_day, h.uptime),
              std::make_tuple(std::int64_t{1}, 2u, 9u));

    // The figures contradict each other on purpose (used 2 of a total of 1): they can match below
    // only if the conversion copies each one and recalculates none.
    core::MemoryInfo memory{1, 2, 3, 4.5f, 5, 6, 7, 8.5f};
    auto m = si::types::MemoryInfo::from(std::move(memory));
    EXPECT_EQ(std::make_tuple(m.total, m.used, m.free, m.usage), std::make_tuple(1u, 2u, 3u, 4.5));
    EXPECT_EQ(std::make_tuple(*m.swap_total, *m.swap_used, *m.swap_free, *m.swap_usage),
              std::make_tuple(5u, 6u, 7u, 8.5));

    core::DiskInfo disk{};
    disk.disks.resize(1);
    disk.disks[0].name = "sda1";
    disk.disks[0].mount = "/";
    disk.disks[0].usage = 25.0f;
    disk.disks[0].total_space = 100;
    disk.disks[0].used_space = 25;
    disk.disks[0].free_space = 75;
    disk.total_usage = 30.0;
    disk.read_speed = 1.5;
    disk.write_speed = 2.5;
    disk.total_space = 1000;
    disk.total_used_space = 300;
    disk.total_free_space = 700;
    auto d = si::types::DiskInfo::from(std::move(disk));
    // Must stop the test on a mismatch, since the next line takes a reference to the first
    // element.
    ASSERT_EQ(d.disks.size(), 1u);
    const auto& one = d.disks[0];
    EXPECT_EQ(std::make_tuple(one.name, one.mount, one.usage),
              std::make_tuple(std::string("sda1"), std::string("/"), 25.0));
    EXPECT_EQ(std::make_tuple(one.total_space, one.used_space, one.free_space), std::make_tuple(100u, 25u, 75u));
    EXPECT_EQ(std::make_tuple(d.total_usage, d.read_speed, d.write_speed), std::make_tuple(30.0, 1.5, 2.5));
    EXPECT_EQ(std::make_tuple(d.total_space, d.total_used_space, d.total_free_space),
              std::make_tuple(1000u, 300u, 700u));
}

TEST(Conversions, PropertyOrderAndPresence) {
    napi_env__ env;
    si::types::ProcessInfo leaf{};
    leaf.pid = 3;
    si::types::ProcessInfo parent{};
    parent.memory_usage = 1.5;
    parent.cpu_usage = 2.5;
    // Puts an empty list into the optional; without it there would be no list for the next line to
    // append to.
    parent.sub_list.emplace();
    parent.sub_list->push_back(std::move(leaf));
    auto tree = si::types::to_js(&env, std::move(parent));
    ASSERT_TRUE(tree);
    // cpuUsage comes before memoryUsage although they were set the other way round: the order is
    // fixed by the conversion. Both follow subList.
    EXPECT_EQ(tree.value()->keys(),
              (Keys{"pid", "name", "startTime", "runTime", "usedMemory", "subList", "cpuUsage", "memoryUsage"}));
    napi_value child = tree.value()->get("subList")->get("0");
    // The leaf has no children and no usage figures, so those three keys are absent rather than
    // null or undefined.
    EXPECT_EQ(child->keys(), (Keys{"pid", "name", "startTime", "runTime", "usedMemory"}));

    si::types::CpuInfo cpu{};
    cpu.temperature = 41.0;
    auto cpu_object = si::types::to_js(&env, std::move(cpu));
    ASSERT_TRUE(cpu_object);
    EXPECT_EQ(cpu_object.value()->keys(),
              (Keys{"modelName", "physicalCores", "logicalCores", "frequency", "temperature"}));

    // The empty third field leaves a gap in the middle: it gets no key, and the two fields after
    // it still appear in their order.
    auto gpu = si::types::to_js(&env, si::types::GpuInfo{"Adapter", 8192.0, std::nullopt, 3.0, 7u});
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu.value()->keys(), (Keys{"model", "memoryTotal", "memoryFree", "usage"}));
    auto none = si::types::to_js_or_null(&env, std::nullopt, si::kNullResultReason);
    ASSERT_TRUE(none);
    EXPECT_EQ(none.value()->kind, napi_value__::Kind::Null);

    si::types::HostInfo host{};
    // 19675 days of 86400 s are 1699920000 s; with 80000 s more that is 1700000000 s, or
    // 1700000000000 ms, the number the Date must hold.
    host.boot_time = {19675, 80000, 0};
    auto host_object = si::types::to_js(&env, std::move(host));
    ASSERT_TRUE(host_object);
    EXPECT_EQ(host_object.value()->get("bootTime")->kind, napi_value__::Kind::Date);
    EXPECT_EQ(host_object.value()->get("bootTime")->number, 1700000000000.0);
}

TEST(Conversions, DeepTreesConvertAndReleaseWithoutRecursion) {
    // A fork chain as deep as any user can make, on a stack far too small to
    // nest it: both conversions, and the release of a tree left half
    // converted by a failure, stay flat.
    constexpr int kLevels = 20000;
    // Builds the chain from the root downwards in a loop. Each list holds one element and never
    // grows, so the pointer to the current node stays valid. The root keeps pid 0 and the deepest
    // node gets 19999.
    auto chain = [] {
        core::ProcessInfo root{};
        core::ProcessInfo* node = &root;
        for (int level = 1; level < kLevels; ++level) {
            node->sub_list.emplace(1);
            node = &node->sub_list->front();
            node->pid = static_cast<std::uint32_t>(level);
        }
        return root;
    };
    test_support::run_on_small_stack([&] {
        napi_env__ env;
        auto built = si::types::to_js(&env, si::types::ProcessInfo::from(chain()));
        ASSERT_TRUE(built);
        napi_value deepest = built.value();
        // The root is level 0, so 19999 steps reach the last node.
        for (int level = 1; level < kLevels; ++level) deepest = deepest->get("subList")->get("0");
        EXPECT_EQ(deepest->get("pid")->number, kLevels - 1.0);
        EXPECT_EQ(deepest->keys(), (Keys{"pid", "name", "startTime", "runTime", "usedMemory"}));

        napi_env__ failing;
        // Half the calls of the successful build above, which therefore has to run first. The
        // failure then lands midway, with part of the tree already turned into objects and the
        // rest still native.
        failing.fail_at = env.calls / 2;
        EXPECT_FALSE(si::types::to_js(&failing, si::types::ProcessInfo::from(chain())));
        // Never converted: it is here for its destructor, which runs at the end of this lambda and
        // so still on the small stack.
        core::ProcessInfo unconverted = chain();
    });
}

TEST(Conversions, NullResultFailure) {
    napi_env__ env;
    // Creating the null is the first call made, so this fails it. The reason reported must be the
    // one passed in by the caller, which differs from the text the snapshot build gives for its
    // own null.
    env.fail_at = 1;
    auto none = si::types::to_js_or_null(&env, std::nullopt, si::kNullResultReason);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.failure().reason, "Failed to convert a native optional value into a JavaScript value");
}

}  // namespace
