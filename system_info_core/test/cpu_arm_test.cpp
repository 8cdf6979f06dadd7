/*
 * Checks how an Arm Linux machine gets its processor name, frequency, core count and temperature.
 * Fixture trees take the place of the root directory, so the path from the /proc and /sys files to
 * the chosen temperature runs without the machine itself. The naming rules are then tried on
 * cpuinfo text built in memory, with a callback in place of the device tree, so a case can tell
 * whether the board name was asked for as well as what came out. The device tree model comes last,
 * first as bytes and then read from a tree.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "linux/cpu_arm_names.hpp"
#include "linux/cpu_linux.hpp"
#include "system_info_core/cpu.hpp"

namespace rules = system_info_core::cpu_rules;
namespace linux_source = system_info_core::linux_source;

namespace {

// What lscpu and the kernel print on these machines: processor 0's core
// names the processor; cpufreq in kHz; a (package, core) pair per core, with
// core ids repeating across clusters and sockets; the SoC's CPU thermal zone.
TEST(ArmCpuReader, FixtureTrees) {
    const struct {
        const char* tree;
        const char* brand;
        std::uint64_t mhz;
        // A plain number, though the reader returns an optional: a count that could not be read
        // compares unequal to it and fails the case.
        std::uint32_t physical;
        // Held as double to spell out the exact float: 45.28 is not representable, and the nearest
        // float widens to 45.279998779296875.
        std::optional<double> celsius;
    } cases[] = {
        {"graviton2", "Neoverse-N1", 0, 4, std::nullopt},  // EC2: no cpufreq, no sensor
        {"raspberry_pi4", "Cortex-A72", 1500, 4, 45.279998779296875},
        {"ampere_altra", "Neoverse-N1", 3000, 4, std::nullopt},           // two sockets, core ids 0 and 1 in each
        {"big_little_phone", "Cortex-A55", 1804, 8, 47.799999237060547},  // the GPU zone is hotter, not taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        std::string root = std::string(FIXTURES_DIR "/cpu/") + c.tree;
        auto entry = linux_source::read_cpu_entry_at(root);
        EXPECT_EQ(entry.brand, c.brand);
        EXPECT_EQ(entry.frequency_mhz, c.mhz);
        EXPECT_EQ(linux_source::count_physical_cores_at(root), c.physical);
        auto t = rules::select_temperature(linux_source::read_temperature_sensors_at(root));
        // Must be an ASSERT: the line that dereferences c.celsius checks only t, so a reading
        // where none is expected has to end the test here.
        ASSERT_EQ(t.has_value(), c.celsius.has_value());
        if (t) {
            EXPECT_EQ(static_cast<double>(*t), *c.celsius);
        }
    }
}

// The order of precedence is a model name line, the core known by implementer and part, the
// Processor line, the board, and last the ids themselves. Ids that do not parse leave the brand
// empty, and then the board is not asked for either.
TEST(ArmCpuinfoParser, CoreNameThenBoardThenIds) {
    const char* ids =
        "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: %s\nCPU architecture: 8\n"
        "CPU variant\t: 0x0\nCPU part\t: %s\nCPU revision\t: 0\n";
    // The before text goes ahead of the processor 0 line, which is where the Processor and model
    // name lines of these cases stand.
    auto cpuinfo = [&](const char* implementer, const char* part, const char* before = "") {
        char text[512];
        std::snprintf(text, sizeof text, ids, implementer, part);
        return std::string(before) + text;
    };
    const struct {
        const char* what;
        // Ids count as numbers, not text: 0xD4F finds its core despite the capitals, and part 0x1
        // of an unknown implementer is printed back as 0x001.
        std::string text;
        std::optional<std::string> board;
        const char* brand;
        bool board_asked;
    } cases[] = {
        {"a known core: the device tree is not read", cpuinfo("0x41", "0xd0b"), "Board", "Cortex-A76", false},
        {"Apple", cpuinfo("0x61", "0x022"), std::nullopt, "Icestorm-M1", false},
        {"Ampere", cpuinfo("0xc0", "0xac3"), std::nullopt, "Ampere-1", false},
        {"Qualcomm", cpuinfo("0x51", "0x805"), std::nullopt, "Kryo 4XX Silver", false},
        {"Neoverse V2, upper-case hex", cpuinfo("0x41", "0xD4F"), std::nullopt, "Neoverse-V2", false},
        {"an unknown part: the board", cpuinfo("0x41", "0xd99"), "Pine64 RockPro64 v2.1", "Pine64 RockPro64 v2.1",
         true},
        {"an unknown part, no device tree", cpuinfo("0x41", "0xd99"), std::nullopt, "ARM part 0xd99", true},
        {"an unknown implementer", cpuinfo("0x7e", "0x1"), std::nullopt, "implementer 0x7e part 0x001", true},
        {"a known core wins over the generic Processor line",
         cpuinfo("0x41", "0xd05", "Processor\t: AArch64 Processor rev 0 (aarch64)\n"), std::nullopt, "Cortex-A55",
         false},
        {"an unknown core keeps the Processor line",
         cpuinfo("0x41", "0xc99", "Processor\t: ARMv7 Processor rev 5 (v7l)\n"), "Board", "ARMv7 Processor rev 5 (v7l)",
         false},
        {"model name wins", cpuinfo("0x41", "0xd08", "model name\t: ARMv7 Processor rev 3 (v7l)\n"), std::nullopt,
         "ARMv7 Processor rev 3 (v7l)", false},
        {"a part out of range is no id", cpuinfo("0x41", "0x1d08"), std::nullopt, "", false},
        {"an implementer that is not hexadecimal", cpuinfo("ARM", "0xd08"), std::nullopt, "", false},
        {"only processor 0 counts", cpuinfo("0x41", "0xd05") + "\n" + cpuinfo("0x41", "0xd44"), std::nullopt,
         "Cortex-A55", false},
        {"the part of processor 0 cut off", "processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t", std::nullopt, "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool asked = false;
        // The callback offers c.board even where it must not be used: the first case has "Board"
        // at hand and still expects Cortex-A76 with no call made.
        auto entry = linux_source::parse_cpuinfo(c.text, [&] {
            asked = true;
            return c.board;
        });
        EXPECT_EQ(entry.brand, c.brand);
        EXPECT_EQ(asked, c.board_asked);
        // None of the texts has a "cpu MHz" line, and BogoMIPS must not be taken for a frequency.
        EXPECT_EQ(entry.frequency_mhz, 0u);
    }
}

TEST(DeviceTreeModel, ParseAndRead) {
    using linux_source::parse_device_tree_model;
    // The explicit length keeps the final NUL, as the device tree stores it: 30 characters and the
    // NUL make 31. Built from the bare literal, the string would stop before it.
    EXPECT_EQ(parse_device_tree_model(std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31)),
              "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_EQ(parse_device_tree_model("Board\n"), "Board");
    // A lone NUL leaves nothing once it is stripped, which counts as no model, the same as empty
    // input.
    EXPECT_EQ(parse_device_tree_model(std::string("\0", 1)), std::nullopt);
    EXPECT_EQ(parse_device_tree_model(""), std::nullopt);
    EXPECT_EQ(parse_device_tree_model("X\xFFY"), "X\xEF\xBF\xBDY");

    // Through /sys/firmware/devicetree/base where /proc/device-tree is absent.
    EXPECT_EQ(linux_source::read_device_tree_model_at(FIXTURES_DIR "/cpu/raspberry_pi4"),
              "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_EQ(linux_source::read_device_tree_model_at(FIXTURES_DIR "/cpu/ampere_altra"), std::nullopt);
}

}  // namespace
