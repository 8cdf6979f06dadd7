/*
 * Checks the processor figures in two halves: the rules that turn raw numbers into what is
 * reported, and the Linux readers that supply those numbers. Rule tests pass in figures, tick
 * samples and sensor lists directly, which pins rounding, fallbacks and the choice of a sensor
 * without a machine. Reader tests parse text held in the source or point a reader at a directory
 * that takes the place of the root, and the sensor ones hand what was read to select_temperature,
 * which joins the halves. The final test runs the real collection and compares it with what the
 * host says or with a range.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "linux/cpu_linux.hpp"
#include "linux/proc_stat.hpp"
#include "scratch_dir.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/cpu.hpp"

using system_info_core::CpuFigures;
using system_info_core::CpuInfo;
using system_info_core::CpuTimes;
using system_info_core::TemperatureSensor;
namespace rules = system_info_core::cpu_rules;
namespace linux_source = system_info_core::linux_source;

namespace {

// NaN compares unequal even to itself, so a NaN result has to be checked with std::isnan and not
// with EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a CpuInfo from the four figures the rule tests vary. The temperature is left unset, and
// the spaces around the brand are there to show that from_figures does not trim it.
CpuInfo rule_with(float usage_percent, std::uint64_t mhz, long configured, std::optional<std::uint32_t> physical) {
    CpuFigures f;
    f.brand = "  Model  ";
    f.usage_percent = usage_percent;
    f.frequency_mhz = mhz;
    f.configured_processors = configured;
    f.physical_cores = physical;
    return CpuInfo::from_figures(std::move(f));
}

TEST(CpuRule, UsageRoundsHalvesAwayFromZero) {
    const struct {
        float percent;
        float usage;
    } cases[] = {{12.5f, 13.0f}, {12.4999f, 12.0f}, {99.5f, 100.0f}, {0.0f, 0.0f}, {0.49f, 0.0f}, {100.0f, 100.0f}};
    // 12.5 is the telling case: rounding halves to even would give 12, while away from zero gives
    // 13. 12.4999 stays at 12, so nothing is rounded twice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        CpuInfo info = rule_with(c.percent, 0, 1, 1);
        ASSERT_TRUE(info.usage.has_value());
        EXPECT_EQ(*info.usage, c.usage);
    }
}

TEST(CpuRule, FrequencyCountsAndModel) {
    CpuInfo info = rule_with(0, 3228, 8, 4);
    // 3228 MHz divided by 1000 is 3.228 GHz; the result is a float, and the nearest one widens to
    // 3.2279999256134033.
    EXPECT_EQ(static_cast<double>(info.frequency), 3.2279999256134033);
    EXPECT_EQ(info.model_name, "  Model  ");  // kept as the system gives it
    EXPECT_EQ(info.logical_cores, 8u);
    EXPECT_EQ(info.physical_cores, 4u);
    EXPECT_EQ(rule_with(0, 0, 8, 4).frequency, 0.0f);
    EXPECT_FALSE(rule_with(0, 0, 8, 4).temperature.has_value());

    // The logical count is raised to at least 1, so both -1 and 0 give 1. A physical count that
    // was read is kept even above that, as in the row with 0 configured and 2 physical.
    const struct {
        long configured;
        std::optional<std::uint32_t> physical;
        std::uint32_t logical_cores, physical_cores;
    } counts[] = {
        {15, std::nullopt, 15, 15},  // unreadable topology: the logical count
        {-1, std::nullopt, 1, 1},    // sysconf failed
        {0, 2, 1, 2},
        {64, 32, 64, 32},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.configured);
        CpuInfo counted = rule_with(0, 0, c.configured, c.physical);
        EXPECT_EQ(counted.logical_cores, c.logical_cores);
        EXPECT_EQ(counted.physical_cores, c.physical_cores);
    }
}

TEST(CpuRule, UsageIsTheMeanOfPerProcessorShares) {
    using Times = std::vector<CpuTimes>;
    // Samples are {cpu_id, busy, idle}. A processor's share is its busy advance over its busy and
    // idle advance together, and the result is the mean over the second sample. Quarter and three
    // quarters: 25/100 and 75/100 average to 50. A processor missing from the first sample still
    // counts in the divisor: (100 + 0) / 2 = 50.
    const struct {
        const char* what;
        Times first, second;
        float percent;
    } cases[] = {
        {"one busy, one idle", {{0, 100, 100}, {1, 100, 100}}, {{0, 200, 100}, {1, 100, 200}}, 50.0f},
        {"quarter and three quarters", {{0, 0, 0}, {1, 0, 0}}, {{0, 25, 75}, {1, 75, 25}}, 50.0f},
        {"counters that did not advance count 0", {{0, 5, 5}, {1, 5, 5}}, {{0, 15, 5}, {1, 5, 5}}, 50.0f},
        {"nothing advanced", {{0, 5, 5}}, {{0, 5, 5}}, 0.0f},
        {"matched by id, not position", {{1, 0, 0}, {0, 0, 0}}, {{0, 10, 0}, {1, 0, 10}}, 50.0f},
        {"processor new in the second sample counts 0", {{0, 0, 0}}, {{0, 10, 0}, {1, 10, 0}}, 50.0f},
        {"counter that went backwards adds no busy time", {{0, 100, 100}}, {{0, 50, 200}}, 0.0f},
        {"second sample unreadable", {{0, 0, 0}}, {}, 0.0f},
        {"first sample unreadable", {}, {{0, 10, 0}}, 0.0f},
        {"a third", {{0, 0, 0}}, {{0, 1, 2}}, 100.0f / 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared within a few units in the last place, since 100/3 has no exact float and the
        // order of the arithmetic may shift the last bit.
        EXPECT_FLOAT_EQ(rules::usage_percent(c.first, c.second), c.percent);
    }
}

TemperatureSensor sensor(std::string label, std::optional<std::string> identifier, std::optional<float> reading) {
    return {std::move(label), std::move(identifier), reading};
}

// Passes run in order and the first to find a reading ends the search: the exact identifiers TC0P,
// TC0D, TC0E, TC0F; then the hottest sensor with a processor word in its label or identifier; then
// an identifier starting with TXC; then thermal_zone0. A sensor without a reading is passed over,
// so a later pass can still answer.
TEST(TemperatureSelection, Passes) {
    using Sensors = std::vector<TemperatureSensor>;
    const struct {
        const char* what;
        Sensors sensors;
        // The result is rounded to two decimals and stored as float, so 38.125 becomes 38.13 and
        // reads back as 38.130001068115234.
        std::optional<double> expected;  // as JavaScript sees the float
    } cases[] = {
        {"TC0P wins over a hotter named sensor",
         {sensor("CPU Die", "CPU", 80.0f), sensor("Proximity", "TC0P", 40.5f)},
         40.5},
        {"TC0P without a reading: TC0D wins",
         {sensor("a", "TC0P", std::nullopt), sensor("CPU Core", "X", 90.0f), sensor("b", "TC0D", 48.25f)},
         48.25},
        {"TC0E then TC0F in pass order, not list order",
         {sensor("a", "TC0F", 31.0f), sensor("b", "TC0E", 32.0f)},
         32.0},
        {"the first of two TC0P readings", {sensor("a", "TC0P", 41.0f), sensor("b", "TC0P", 42.0f)}, 41.0},
        {"identifiers are case-sensitive: tc0p goes to later passes",
         {sensor("proximity", "tc0p", 30.0f), sensor("x", "thermal_zone0", 20.0f)},
         20.0},
        {"exact length: TC0PX is not TC0P", {sensor("x", "TC0PX", 30.0f)}, std::nullopt},
        {"PMU tdie1 and SOC MTR: the hotter named one",
         {sensor("PMU tdie1", std::nullopt, 40.5f), sensor("SOC MTR Temp Sensor0", std::nullopt, 45.25f)},
         45.25},
        {"identifier CPU-0 names a sensor labelled Die", {sensor("Die", "CPU-0", 52.0f)}, 52.0},
        {"a word anywhere: Score matches core", {sensor("Score", std::nullopt, 33.0f)}, 33.0},
        {"only ASCII is lower-cased: no match through a non-ASCII letter",
         {sensor("\xC3\x87PU", std::nullopt, 30.0f)},
         std::nullopt},
        {"NaN loses against a number",
         {sensor("cpu a", std::nullopt, kNaN), sensor("cpu b", std::nullopt, 35.0f),
          sensor("cpu c", std::nullopt, kNaN)},
         35.0},
        {"readings of 0 and below are ordinary",
         {sensor("cpu a", std::nullopt, -5.0f), sensor("cpu b", std::nullopt, 0.0f)},
         0.0},
        {"named pass before TXC", {sensor("x", "TXCX", 60.0f), sensor("Package", std::nullopt, 50.0f)}, 50.0},
        {"TXC prefix", {sensor("x", "TX", 60.0f), sensor("y", "TXCR", 44.0f)}, 44.0},
        {"thermal_zone0 last",
         {sensor("acpitz", "thermal_zone1", 50.0f), sensor("acpitz", "thermal_zone0", 38.125f)},
         38.130001068115234},
        {"two-decimal rounding through double", {sensor("cpu", std::nullopt, 41.23456f)}, 41.22999954223633},
        {"sensors without readings",
         {sensor("CPU", "TC0P", std::nullopt), sensor("x", "thermal_zone0", std::nullopt)},
         std::nullopt},
        {"no sensors", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = rules::select_temperature(c.sensors);
        // Stops the test on a mismatch, because *c.expected is read below on the strength of t
        // alone.
        ASSERT_EQ(t.has_value(), c.expected.has_value());
        if (t) {
            EXPECT_EQ(static_cast<double>(*t), *c.expected);
        }
    }
    // Every reading NaN: the result is NaN, not absent.
    auto all_nan = rules::select_temperature({sensor("cpu", std::nullopt, kNaN)});
    ASSERT_TRUE(all_nan.has_value());
    EXPECT_TRUE(std::isnan(*all_nan));
}

// The fraction of "cpu MHz" is cut off, not rounded: 2449.998 gives 2449. Lines of processor 1
// change nothing, and trailing spaces in the model name stay. With an implementer but no part
// there is no id to name, so the brand is empty.
TEST(CpuinfoParser, ModelAndMhz) {
    const struct {
        const char* what;
        const char* text;
        const char* brand;
        std::uint64_t mhz;
    } cases[] = {
        {"x86: the first processor, unchanged",
         "processor\t: 0\nmodel name\t: AMD EPYC 7B13  \ncpu MHz\t\t: 2449.998\n\nprocessor\t: 1\n"
         "model name\t: other\ncpu MHz\t\t: 3000.000\n",
         "AMD EPYC 7B13  ", 2449},
        {"32-bit Arm", "Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\nBogoMIPS\t: 38.40\n",
         "ARMv7 Processor rev 4 (v7l)", 0},
        {"arm64 without a model line", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", "", 0},
        {"cpu family is not cpu", "cpu family\t: 6\ncpu\t\t: POWER9 (raw), altivec supported\n",
         "POWER9 (raw), altivec supported", 0},
        {"truncated", "model name", "", 0},
        {"invalid UTF-8 is replaced", "model name\t: X\xFFY\n", "X\xEF\xBF\xBDY", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = linux_source::parse_cpuinfo(c.text);
        EXPECT_EQ(entry.brand, c.brand);
        EXPECT_EQ(entry.frequency_mhz, c.mhz);
    }
}

TEST(CpuReader, FixtureTrees) {
    // scaling_cur_freq (kHz) wins over "cpu MHz".
    auto intel = linux_source::read_cpu_entry_at(FIXTURES_DIR "/cpu/no_smt");
    EXPECT_EQ(intel.brand, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(intel.frequency_mhz, 3228u);
    auto amd = linux_source::read_cpu_entry_at(FIXTURES_DIR "/cpu/smt");
    EXPECT_EQ(amd.brand, "AMD EPYC 7B13 64-Core Processor  ");
    EXPECT_EQ(amd.frequency_mhz, 2449u);
    // Every kernel has /proc/cpuinfo: without it the call fails, naming it.
    try {
        linux_source::read_cpu_entry_at(FIXTURES_DIR "/cpu/missing");
        // Reached only if the call above returns; without it a reader that no longer throws would
        // pass unnoticed.
        ADD_FAILURE() << "no CollectionError";
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to read /proc/cpuinfo: No such file or directory");
    }

    // Two packages, two threads per core, one processor offline.
    EXPECT_EQ(linux_source::count_physical_cores_at(FIXTURES_DIR "/cpu/smt"), 3u);
    // Counts distinct cores, not threads. A tree without topology gives nullopt and does not
    // throw, unlike a missing cpuinfo, because from_figures can fall back to the logical count.
    EXPECT_EQ(linux_source::count_physical_cores_at(FIXTURES_DIR "/cpu/no_smt"), 4u);
    EXPECT_EQ(linux_source::count_physical_cores_at(FIXTURES_DIR "/cpu/missing"), std::nullopt);
}

TEST(StatParser, PerProcessorRows) {
    // The "cpu" total row is dropped along with the malformed ones, and ids are kept as printed,
    // so the gap left by an offline processor does not renumber the rest. What remains is cpu0,
    // cpu2 and cpu10.
    auto rows = linux_source::cpu_times(
        linux_source::parse_proc_stat("cpu  10 10 10 10 10 10 10 10 10 10\n"
                                      "cpu0 1 2 3 4 5 6 7 8 9 10\n"
                                      "cpu2 100 0 50 1000\n"               // an old kernel's four fields; cpu1 offline
                                      "cpu3 1 2\n"                         // truncated: not a row
                                      "cpu4 99999999999999999999 0 0 0\n"  // overflows: not a row
                                      "intr 5 cpu9\n"
                                      "cpu10 18446744073709551615 1 0 0 0 0 0 0\n"
                                      "cpu4294967296 1 2 3 4\n"));  // beyond a processor id: not a row
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cpu_id, 0u);
    // The columns are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice.
    // Busy is 1+2+3+6+7+8 = 27 and idle is 4+5 = 9; adding the guest columns 9 and 10 would count
    // that time twice.
    EXPECT_EQ(rows[0].busy_ticks, 1u + 2 + 3 + 6 + 7 + 8);  // guest is inside user already
    EXPECT_EQ(rows[0].idle_ticks, 4u + 5);
    EXPECT_EQ(rows[1].cpu_id, 2u);
    EXPECT_EQ(rows[1].busy_ticks, 150u);
    EXPECT_EQ(rows[1].idle_ticks, 1000u);
    EXPECT_EQ(rows[2].cpu_id, 10u);
    // The maximum plus 1 would wrap to 0 and make a very busy processor look as if it had never
    // run.
    EXPECT_EQ(rows[2].busy_ticks, UINT64_MAX);  // saturates instead of wrapping
}

TEST(SensorReader, FixtureTrees) {
    // The hwmon sensors come first, the thermal zones after them. A hwmon label is the chip name
    // followed by the sensor's own label, which is also its identifier; a sensor without one is
    // shown by its file name stem, such as temp1, and has no identifier.
    auto coretemp = linux_source::read_temperature_sensors_at(FIXTURES_DIR "/sensors/coretemp");
    ASSERT_EQ(coretemp.size(), 5u);
    EXPECT_EQ(coretemp[0].label, "acpitz temp1");
    EXPECT_FALSE(coretemp[0].identifier.has_value());
    EXPECT_EQ(coretemp[1].label, "coretemp Package id 0");
    EXPECT_EQ(coretemp[1].identifier, "Package id 0");
    EXPECT_EQ(coretemp[1].temperature_celsius, 45.0f);
    // Sensors are ordered by number; sorted as text, temp10 would come before temp2.
    EXPECT_EQ(coretemp[3].label, "coretemp Core 8");  // temp10 after temp2
    EXPECT_EQ(coretemp[4].identifier, "thermal_zone0");
    EXPECT_EQ(coretemp[4].label, "x86_pkg_temp");
    // Hotter than the 51.5 expected for this tree below: "x86_pkg_temp" holds none of the
    // processor words, so this zone is left to the last pass, which is not reached.
    EXPECT_EQ(coretemp[4].temperature_celsius, 60.0f);

    const struct {
        const char* tree;
        std::optional<double> expected;
    } cases[] = {
        {"coretemp", 51.5},                     // hottest sensor named for the processor
        {"k10temp", 61.630001068115234},        // Tctl; the hotter nvme sensor is not the processor
        {"applesmc", 48.25},                    // TC0P has no reading, TC0D wins over Package
        {"thermal_zones", 38.130001068115234},  // only thermal_zone0 qualifies
        {"no_readings", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        auto sensors = linux_source::read_temperature_sensors_at(std::string(FIXTURES_DIR "/sensors/") + c.tree);
        auto t = rules::select_temperature(sensors);
        ASSERT_EQ(t.has_value(), c.expected.has_value());
        if (t) {
            EXPECT_EQ(static_cast<double>(*t), *c.expected);
        }
    }
}

TEST(SensorReader, AnInputThatCannotBeOpenedHasNoReading) {
    // temp1_input a directory, the thermal zone's temp too: both sensors are
    // listed without a reading, and the one that reads is selected.
    ScratchDir tree;
    tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    // A directory in place of the file makes the read fail whatever the user's rights; removing
    // permissions would not stop root.
    std::filesystem::create_directories(tree.at("sys/class/hwmon/hwmon0/temp1_input"));
    tree.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    tree.write("sys/class/hwmon/hwmon0/temp2_input", "47000\n");
    tree.write("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
    tree.write("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
    std::filesystem::create_directories(tree.at("sys/class/thermal/thermal_zone0/temp"));
    auto sensors = linux_source::read_temperature_sensors_at(tree.path());
    // The failed sensors keep their places, so the positions checked next match the order in the
    // tree.
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[0].identifier, "Package id 0");
    EXPECT_FALSE(sensors[0].temperature_celsius.has_value());
    // The files hold thousandths of a degree: 47000 is 47.0.
    EXPECT_EQ(sensors[1].temperature_celsius, 47.0f);
    EXPECT_FALSE(sensors[2].temperature_celsius.has_value());
    EXPECT_EQ(rules::select_temperature(sensors), 47.0f);
}

TEST(CpuReader, ThisMachine) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(": ") + 2);
            break;
        }
    }
    CpuInfo info = CpuInfo::collect();
    EXPECT_EQ(info.model_name, model);
    // Applies the same floor of 1 as the rule, so the comparison also holds where sysconf fails
    // with -1.
    EXPECT_EQ(info.logical_cores, static_cast<std::uint32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_CONF))));
    EXPECT_GE(info.physical_cores, 1u);
    EXPECT_LE(info.physical_cores, info.logical_cores);
    ASSERT_TRUE(info.usage.has_value());
    // The load of the host is unknown, so only the range of a percentage can be checked.
    EXPECT_GE(*info.usage, 0.0f);
    EXPECT_LE(*info.usage, 100.0f);
    // An empty root reads the real /proc/stat. It has rows for online processors only, hence ONLN
    // here where logical_cores is compared with CONF.
    EXPECT_EQ(linux_source::read_cpu_times_at("").size(), static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
