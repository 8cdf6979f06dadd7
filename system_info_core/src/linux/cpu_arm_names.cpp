/*
 * Turns the implementer and part numbers that an Arm processor reports into a text for people. The
 * numbers first pass arm_core_ids, which checks their range; the resulting pair is then looked up
 * in a fixed table of cores. For a pair not in the table, arm_brand falls back to the device
 * tree's model and then to a text built from the ids, so it has an answer for every pair. The
 * device tree functions supply that model, read below a root directory the caller chooses. No
 * state is kept between calls.
 */
#include "linux/cpu_arm_names.hpp"

#include <cstdio>
#include <iterator>

#include "posix/file.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

namespace {

struct Implementer {
    std::uint32_t code;
    std::string_view vendor;
};

// The name views a string literal, so a view handed out by arm_core_name stays valid for the whole
// run.
struct Core {
    std::uint32_t implementer;
    std::uint32_t part;
    std::string_view name;
};

// MIDR implementer codes (Arm Architecture Reference Manual, MIDR_EL1).
constexpr Implementer kImplementers[] = {
    {0x41, "ARM"}, {0x42, "Broadcom"}, {0x43, "Cavium"}, {0x46, "Fujitsu"},   {0x48, "HiSilicon"}, {0x4e, "NVIDIA"},
    {0x50, "APM"}, {0x51, "Qualcomm"}, {0x61, "Apple"},  {0x6d, "Microsoft"}, {0xc0, "Ampere"},
};

// Part numbers from the cores' technical reference manuals (MIDR_EL1
// PartNum), named as lscpu names them.
constexpr Core kCores[] = {
    {0x41, 0xb76, "ARM1176"},         {0x41, 0xc05, "Cortex-A5"},
    {0x41, 0xc07, "Cortex-A7"},       {0x41, 0xc08, "Cortex-A8"},
    {0x41, 0xc09, "Cortex-A9"},       {0x41, 0xc0d, "Cortex-A12"},
    {0x41, 0xc0e, "Cortex-A17"},      {0x41, 0xc0f, "Cortex-A15"},
    {0x41, 0xd02, "Cortex-A34"},      {0x41, 0xd03, "Cortex-A53"},
    {0x41, 0xd04, "Cortex-A35"},      {0x41, 0xd05, "Cortex-A55"},
    {0x41, 0xd06, "Cortex-A65"},      {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},      {0x41, 0xd09, "Cortex-A73"},
    {0x41, 0xd0a, "Cortex-A75"},      {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse-N1"},     {0x41, 0xd0d, "Cortex-A77"},
    {0x41, 0xd0e, "Cortex-A76AE"},    {0x41, 0xd40, "Neoverse-V1"},
    {0x41, 0xd41, "Cortex-A78"},      {0x41, 0xd42, "Cortex-A78AE"},
    {0x41, 0xd43, "Cortex-A65AE"},    {0x41, 0xd44, "Cortex-X1"},
    {0x41, 0xd46, "Cortex-A510"},     {0x41, 0xd47, "Cortex-A710"},
    {0x41, 0xd48, "Cortex-X2"},       {0x41, 0xd49, "Neoverse-N2"},
    {0x41, 0xd4a, "Neoverse-E1"},     {0x41, 0xd4b, "Cortex-A78C"},
    {0x41, 0xd4c, "Cortex-X1C"},      {0x41, 0xd4d, "Cortex-A715"},
    {0x41, 0xd4e, "Cortex-X3"},       {0x41, 0xd4f, "Neoverse-V2"},
    {0x41, 0xd80, "Cortex-A520"},     {0x41, 0xd81, "Cortex-A720"},
    {0x41, 0xd82, "Cortex-X4"},       {0x41, 0xd84, "Neoverse-V3"},
    {0x41, 0xd8e, "Neoverse-N3"},     {0x42, 0x516, "ThunderX2"},
    {0x43, 0x0a1, "ThunderX 88XX"},   {0x43, 0x0af, "ThunderX2 99xx"},
    {0x46, 0x001, "A64FX"},           {0x48, 0xd01, "Kunpeng-920"},
    {0x4e, 0x003, "Denver 2"},        {0x4e, 0x004, "Carmel"},
    {0x50, 0x000, "X-Gene"},          {0x51, 0x800, "Kryo 2XX Gold"},
    {0x51, 0x801, "Kryo 2XX Silver"}, {0x51, 0x802, "Kryo 3XX Gold"},
    {0x51, 0x803, "Kryo 3XX Silver"}, {0x51, 0x804, "Kryo 4XX Gold"},
    {0x51, 0x805, "Kryo 4XX Silver"}, {0x51, 0xc00, "Falkor"},
    {0x51, 0xc01, "Saphira"},         {0x51, 0x001, "Oryon"},
    {0x61, 0x022, "Icestorm-M1"},     {0x61, 0x023, "Firestorm-M1"},
    {0x61, 0x024, "Icestorm-M1-Pro"}, {0x61, 0x025, "Firestorm-M1-Pro"},
    {0x61, 0x028, "Icestorm-M1-Max"}, {0x61, 0x029, "Firestorm-M1-Max"},
    {0x61, 0x032, "Blizzard-M2"},     {0x61, 0x033, "Avalanche-M2"},
    {0x61, 0x034, "Blizzard-M2-Pro"}, {0x61, 0x035, "Avalanche-M2-Pro"},
    {0x61, 0x038, "Blizzard-M2-Max"}, {0x61, 0x039, "Avalanche-M2-Max"},
    {0xc0, 0xac3, "Ampere-1"},        {0xc0, 0xac4, "Ampere-1a"},
};

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    // The width is a minimum, filled with zeros: value 0x1 with 3 digits gives "0x001". Even a
    // full 32-bit value takes 10 characters and the terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

}  // namespace

std::optional<ArmCoreIds> arm_core_ids(std::optional<std::uint64_t> implementer, std::optional<std::uint64_t> part) {
    // MIDR_EL1: Implementer is 8 bits, PartNum 12.
    if (!implementer || !part || *implementer > 0xff || *part > 0xfff) return std::nullopt;
    // The range check above makes both narrowing casts lossless.
    return ArmCoreIds{static_cast<std::uint32_t>(*implementer), static_cast<std::uint32_t>(*part)};
}

// Both numbers must match, since part numbers repeat between implementers: 0x001 is "A64FX" under
// 0x46 but "Oryon" under 0x51.
std::optional<std::string_view> arm_core_name(ArmCoreIds ids) {
    for (const Core& core : kCores) {
        if (core.implementer == ids.implementer && core.part == ids.part) return core.name;
    }
    return std::nullopt;
}

std::string arm_brand(ArmCoreIds ids, const std::optional<std::string>& device_tree_model) {
    // parse_cpuinfo has already tried this lookup before it calls here; it serves callers that
    // come with the ids alone.
    if (auto name = arm_core_name(ids)) return std::string(*name);
    // Taken as it stands, even if empty, so parse_device_tree_model must turn empty text into
    // nothing.
    if (device_tree_model) return *device_tree_model;
    // A known implementer with an unlisted part, such as 0x51 and 0x123, gives "Qualcomm part
    // 0x123".
    for (const Implementer& i : kImplementers) {
        if (i.code == ids.implementer) return std::string(i.vendor) + " part " + hex(ids.part, 3);
    }
    return "implementer " + hex(ids.implementer, 2) + " part " + hex(ids.part, 3);
}

std::optional<std::string> parse_device_tree_model(std::string_view bytes) {
    std::size_t end = bytes.find('\0');
    // Cutting at the NUL comes before the trim, so that blanks just ahead of it are at the end and
    // can go. Text without a NUL is used whole.
    if (end != std::string_view::npos) bytes = bytes.substr(0, end);
    bytes = detail::trim(bytes);
    if (bytes.empty()) return std::nullopt;
    return detail::utf8_lossy(bytes);
}

std::optional<std::string> read_device_tree_model_at(const std::string& root) {
    for (const char* path : {"/proc/device-tree/model", "/sys/firmware/devicetree/base/model"}) {
        std::string bytes;
        // A board without a device tree has neither file; a fault reading one throws.
        if (detail::read_optional_file(root, path, bytes, detail::kMaxAttributeBytes)) {
            // The first file found decides: if its text is empty the result is nothing, and the
            // second path is not tried.
            return parse_device_tree_model(bytes);
        }
    }
    return std::nullopt;
}

}  // namespace system_info_core::linux_source
