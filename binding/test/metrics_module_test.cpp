// The metrics module against the Node-API double: the snapshot's conversion
// with the frame's builder (every failure stops it with its reason and lets
// no partial object out) and the module's entry point (a failed read throws
// the documented code and message, returns no value, and keeps an exception
// already pending).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/types_metrics.hpp"
#include "napi_double.hpp"

// Checks how a metrics snapshot becomes a JavaScript object and how the metrics module's one
// exported function behaves when steps fail. A hand-filled snapshot with an entry in each list
// gives a conversion that makes the same calls each time, so every call can be failed in turn. The
// entry tests instead read the real machine through the export, so their figures and call counts
// may vary between runs. Simple lists travel packed, as one NUL-joined text and one array of
// numbers, and unpack takes them apart again for the comparisons.
extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

namespace core = system_info_core;
namespace si = system_info_node;
using Kind = napi_value__::Kind;

namespace {

// A packed list's texts (split at NUL) and numbers.
struct Packed {
    // The two lists need not have the same length: a netstat row gives two texts and one number, a
    // memory row one text and two numbers.
    std::vector<std::string> texts;
    std::vector<double> numbers;
};

// Reads a packed list back. A value of another shape is recorded as a test failure and gives an
// empty or partial result, so the caller's comparisons fail as well.
Packed unpack(napi_value packed) {
    Packed out;
    EXPECT_EQ(packed->kind, Kind::Object);
    EXPECT_FALSE(packed->is_array);
    napi_value texts = packed->get("texts");
    napi_value numbers = packed->get("numbers");
    // Returning here keeps the code below from using a missing text or reading numbers from a
    // value that is no Float64Array.
    if (texts == nullptr || numbers == nullptr || numbers->kind != Kind::Float64Array) {
        ADD_FAILURE() << "not a packed list";
        return out;
    }
    std::string joined = texts->text;
    std::size_t start = 0;
    // NUL separates the texts and does not end them, so the last one runs to the end. "Tcp", NUL,
    // "ActiveOpens" gives substr(0, 3), then start = 4 and the rest. An empty text gives one empty
    // entry, not none.
    for (;;) {
        std::size_t nul = joined.find('\0', start);
        out.texts.push_back(joined.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    out.numbers = numbers->doubles();
    return out;
}

// One entry in each list, so that every conversion runs.
core::MetricsSnapshot sample() {
    core::MetricsSnapshot s;
    s.time_seconds = 1.5;
    core::CpuTickRow row;
    row.cpu = "0";
    // Only the first tick figure is set; the others stay empty, so that the test can see what
    // becomes of them.
    row.ticks[0] = 7;
    s.stat.cpus.push_back(row);
    s.stat.interrupts = 9;
    s.memory.push_back({"MemTotal", 100, true});
    // The empty texts keep their places in the row; the test reads major and path back by name to
    // catch a shift between neighbouring fields.
    s.block_devices.push_back({"vda", 253, 0, {1, 2, 3}, "pci-0", "", "disk", "", ""});
    core::InterfaceMetrics iface;
    iface.name = "eth0";
    iface.fields[0] = 5;
    s.interfaces.push_back(iface);
    core::LinkFigures link;
    link.name = "eth0";
    link.mtu = 1500;
    link.stats64 = {1, 2};
    s.links.push_back(link);
    s.volumes.push_back({"/dev/vda", "/", "ext4", 10, 5, 4, 3, 2, true});
    s.thermal_zones.push_back({"0", "x86_pkg_temp", 41});
    s.os_release.emplace_back("ID", "debian");
    s.netstat.push_back({"Tcp", "ActiveOpens", 3});
    s.sockstat.push_back({"TCP", "inuse", 4});
    s.vmstat.push_back({"pgfault", 10});
    s.pressure.push_back({"cpu", "some", 123});
    s.softnet.push_back({"0", 1, 0, 0});
    s.arp_entries.push_back({"eth0", 2});
    s.udp_queues.push_back({"v4", 0, 0});
    s.conntrack_stats.push_back({"found", 0});
    s.timex = core::TimexFigures{};
    s.clocksources.push_back({"0", "tsc", {"tsc", "hpet"}});
    s.time_zone = "UTC";
    // Set to false and not left unset, so the key must be present with 0. A check for truth
    // instead of presence would lose it.
    s.selinux_enabled = false;
    s.process.max_fds = 1024;
    s.process.voluntary_switches = 12;
    s.process.disk_write_bytes = 4096;
    s.physical_cores = 4;
    s.cpu_frequencies.push_back({"0", 2.5e9});
    s.process_states.push_back({"S", 90});
    s.tcp_states.push_back({"10", 3});
    // Success and noData are left at their defaults, which the packed numbers later show as 1 and
    // 0, even though an error text is set.
    core::CollectorOutcome outcome;
    outcome.name = "hwmon";
    outcome.error = "failed once";
    outcome.duration_seconds = 0.25;
    // One figure with two labels and one with none, so a reader of the packed form has to rely on
    // the label count to find where the next figure starts.
    outcome.figures.push_back({"temp_celsius", {{"chip", "platform_coretemp_0"}, {"sensor", "temp1"}}, 41.5});
    outcome.figures.push_back({"fan_rpm", {}, 1200});
    s.collectors.push_back(std::move(outcome));
    return s;
}

TEST(MetricsConversion, FiguresInTheirPlaces) {
    napi_env__ env;
    auto made = si::types::to_js(&env, sample());
    ASSERT_TRUE(made);
    napi_value s = made.value();
    EXPECT_EQ(s->get("timeSeconds")->number, 1.5);
    EXPECT_EQ(s->get("cpus")->get("0")->get("ticks")->get("0")->number, 7);
    // An unset tick becomes null and keeps its place, because the position in the array tells
    // which figure it is.
    EXPECT_EQ(s->get("cpus")->get("0")->get("ticks")->get("1")->kind, Kind::Null);
    // What the read did not give is left out, for the reader to put back.
    EXPECT_EQ(s->get("contextSwitches"), nullptr);
    // Figures at the top level are treated differently from those inside a row or the process
    // object: here the key is missing, there it is present with null.
    EXPECT_EQ(s->get("entropyAvailableBits"), nullptr);
    Packed memory = unpack(s->get("memory"));
    EXPECT_EQ(memory.texts, std::vector<std::string>{"MemTotal"});
    // Value and flag of a row follow each other in the numbers, the flag as 1 or 0.
    EXPECT_EQ(memory.numbers, (std::vector<double>{100, 1}));
    EXPECT_EQ(s->get("volumes")->get("0")->get("readOnly")->number, 1);
    EXPECT_EQ(s->get("blockDevices")->get("0")->get("major")->number, 253);
    EXPECT_EQ(s->get("blockDevices")->get("0")->get("path")->text, "pci-0");
    EXPECT_EQ(s->get("links")->get("0")->get("mtu")->number, 1500);
    EXPECT_EQ(s->get("links")->get("0")->get("carrier")->kind, Kind::Null);
    EXPECT_EQ(s->get("links")->get("0")->get("stats64")->get("1")->number, 2);
    EXPECT_EQ(s->get("osRelease")->get("0")->get("1")->text, "debian");
    Packed netstat = unpack(s->get("netstat"));
    EXPECT_EQ(netstat.texts, (std::vector<std::string>{"Tcp", "ActiveOpens"}));
    EXPECT_EQ(netstat.numbers, std::vector<double>{3});
    EXPECT_EQ(s->get("clocksources")->get("0")->get("available")->get("1")->text, "hpet");
    EXPECT_EQ(s->get("process")->get("maxFds")->number, 1024);
    EXPECT_EQ(s->get("process")->get("maxAddressSpace")->kind, Kind::Null);
    EXPECT_EQ(s->get("process")->get("voluntarySwitches")->number, 12);
    EXPECT_EQ(s->get("process")->get("diskWriteBytes")->number, 4096);
    EXPECT_EQ(s->get("process")->get("diskReadBytes")->kind, Kind::Null);
    EXPECT_EQ(s->get("physicalCores")->number, 4);
    EXPECT_EQ(unpack(s->get("cpuFrequencies")).numbers, std::vector<double>{2.5e9});
    EXPECT_EQ(unpack(s->get("processStates")).texts, std::vector<std::string>{"S"});
    EXPECT_EQ(unpack(s->get("tcpStates")).numbers, std::vector<double>{3});
    // Each collector's name and error, then each figure's key and each of
    // its labels' name and value; its success, noData, duration and figure
    // count, then each figure's label count and value.
    Packed collectors = unpack(s->get("collectors"));
    EXPECT_EQ(collectors.texts, (std::vector<std::string>{"hwmon", "failed once", "temp_celsius", "chip",
                                                          "platform_coretemp_0", "sensor", "temp1", "fan_rpm"}));
    // Read in order: success 1, noData 0, duration 0.25 and 2 figures; then 2 labels with 41.5,
    // and 0 labels with 1200.
    EXPECT_EQ(collectors.numbers, (std::vector<double>{1, 0, 0.25, 2, 2, 41.5, 0, 1200}));
    EXPECT_EQ(s->get("timex")->kind, Kind::Object);
    EXPECT_EQ(s->get("selinuxEnabled")->number, 0);

    // Only the presence of timex changes. The sample's timex holds nothing but defaults and still
    // gave an object above, so presence alone decides about the key.
    core::MetricsSnapshot without = sample();
    without.timex.reset();
    auto none = si::types::to_js(&env, std::move(without));
    ASSERT_TRUE(none);
    EXPECT_EQ(none.value()->get("timex"), nullptr);
}

TEST(MetricsConversion, ListsWithNulInATextComeAsObjects) {
    napi_env__ env;
    core::MetricsSnapshot s = sample();
    // The length is given because a string made from a literal alone would stop at the NUL and
    // hold just "pg".
    s.vmstat.push_back({std::string("pg\0in", 5), 2});
    // The literal is split since \01 would be read as a single octal escape. Together the parts
    // make six characters: temp, NUL and 1.
    s.collectors[0].figures[0].labels[1].second = std::string("temp\0" "1", 6);
    auto made = si::types::to_js(&env, std::move(s));
    ASSERT_TRUE(made);
    napi_value vmstat = made.value()->get("vmstat");
    // Packed, "pg", NUL, "in" would be split into two texts and shift every row after it, so a
    // list holding such a text takes the form of an array of objects.
    ASSERT_TRUE(vmstat->is_array);
    EXPECT_EQ(vmstat->get("1")->get("key")->text, std::string("pg\0in", 5));
    EXPECT_EQ(vmstat->get("1")->get("value")->number, 2);
    // The outcomes come as objects then, and the figures with the NUL too.
    napi_value collectors = made.value()->get("collectors");
    ASSERT_TRUE(collectors->is_array);
    EXPECT_EQ(collectors->get("0")->get("name")->text, "hwmon");
    EXPECT_EQ(collectors->get("0")->get("durationSeconds")->number, 0.25);
    napi_value figures = collectors->get("0")->get("figures");
    ASSERT_TRUE(figures->is_array);
    EXPECT_EQ(figures->get("0")->get("labels")->get("1")->get("1")->text, std::string("temp\0" "1", 6));
    // This figure has no NUL itself; the form is chosen for the whole list, not for each entry.
    EXPECT_EQ(figures->get("1")->get("value")->number, 1200);
    // The lists without one stay packed.
    EXPECT_FALSE(made.value()->get("memory")->is_array);
}

TEST(MetricsConversion, EveryFailureStopsWithItsReason) {
    // A first run without a failure counts the calls. The sample is the same each time, so call n
    // is the same step in every later run.
    napi_env__ counting;
    ASSERT_TRUE(si::types::to_js(&counting, sample()));
    const int calls = counting.calls;
    // Guards the loop below: if the conversion made few or no calls, the walk would pass while
    // testing next to nothing.
    ASSERT_GT(calls, 100);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        napi_env__ env;
        env.fail_at = n;
        env.fail_status = napi_generic_failure;
        auto made = si::types::to_js(&env, sample());
        // Each n up to the counted total must fail. No run past the end is needed, as the counting
        // run has already succeeded.
        ASSERT_FALSE(made);
        EXPECT_EQ(made.failure().status, napi_generic_failure);
        EXPECT_FALSE(made.failure().reason.empty()) << env.failed_call;
        // No Node-API call after the failing one.
        EXPECT_EQ(env.calls, n) << env.failed_call;
    }
}

TEST(MetricsEntry, ReadsAndThrowsThroughTheFrame) {
    // The load has its own env, so that its two registration calls are not part of the counts
    // taken from the calls below.
    napi_env__ loader;
    napi_value exports = napi_register_module_v1(&loader, loader.make(Kind::Object));
    ASSERT_NE(exports, nullptr);
    EXPECT_EQ(exports->keys(), std::vector<std::string>{"readSnapshot"});
    napi_value function = exports->get("readSnapshot");

    napi_env__ env;
    napi_value snapshot = call_function(&env, function);
    ASSERT_NE(snapshot, nullptr) << pending_error(&env).second;
    EXPECT_EQ(env.pending, nullptr);
    EXPECT_GT(snapshot->get("cpus")->keys().size(), 0u);
    // Taken from a live reading, so it only estimates the length of the next call, whose lists may
    // have grown or shrunk.
    const int calls = env.calls;

    // The first, a middle and the last step of the conversion.
    for (int n : {1, calls / 2, calls}) {
        SCOPED_TRACE(n);
        napi_env__ failing;
        failing.fail_at = n;
        failing.fail_status = napi_invalid_arg;
        napi_value result = call_function(&failing, function);
        // If the later reading needed fewer calls than n, nothing failed and there is no error to
        // check. This can happen above all for the last step.
        if (failing.failed_call.empty()) continue;  // the machine's figures changed in between
        EXPECT_EQ(result, nullptr) << "a partial object escaped";
        auto [code, message] = pending_error(&failing);
        EXPECT_EQ(code, "InvalidArg");
        EXPECT_FALSE(message.empty());

        EXPECT_TRUE(keeps_pending_exception(function, n));
    }
}

TEST(MetricsEntry, RegistrationFailuresFailTheLoad) {
    // One function is registered, so the load has two calls that can fail. Both give the same
    // message, naming the export, whichever of the two it was.
    for (int n : {1, 2}) {  // creating the function, attaching it
        SCOPED_TRACE(n);
        napi_env__ env;
        env.fail_at = n;
        env.fail_status = napi_generic_failure;
        // The exports object is made by the double itself and is not counted, so call 1 is the
        // creation of the function.
        EXPECT_EQ(napi_register_module_v1(&env, env.make(Kind::Object)), nullptr);
        EXPECT_EQ(pending_error(&env),
                  std::make_pair(std::string("GenericFailure"), std::string("Failed to register export `readSnapshot`")));
    }
}

}  // namespace
