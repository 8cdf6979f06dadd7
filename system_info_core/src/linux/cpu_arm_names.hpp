// Names of Arm processor cores: arm64's /proc/cpuinfo has no "model name",
// only the MIDR fields "CPU implementer" and "CPU part".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::linux_source {

struct ArmCoreIds {
    std::uint32_t implementer = 0;
    std::uint32_t part = 0;
};

// The ids of the first "CPU implementer" and "CPU part" lines of
// /proc/cpuinfo (processor 0's); nothing unless both are there and fit their
// MIDR fields.
std::optional<ArmCoreIds> arm_core_ids(std::optional<std::uint64_t> implementer, std::optional<std::uint64_t> part);

// The core's name as lscpu gives it ("Cortex-A72", "Neoverse-N1"); nothing
// for a pair not in our table.
std::optional<std::string_view> arm_core_name(ArmCoreIds ids);

// The brand text of an Arm processor: its core's name, else the device
// tree's model (the board, e.g. "Raspberry Pi 4 Model B Rev 1.4"), else the
// ids in hexadecimal ("ARM part 0xd99", "implementer 0x6d part 0x001").
std::string arm_brand(ArmCoreIds ids, const std::optional<std::string>& device_tree_model);

// A device tree "model" property: a NUL-terminated string; nothing when
// empty.
std::optional<std::string> parse_device_tree_model(std::string_view bytes);

// <root>/proc/device-tree/model, else <root>/sys/firmware/devicetree/base/model.
std::optional<std::string> read_device_tree_model_at(const std::string& root);

}  // namespace system_info_core::linux_source
