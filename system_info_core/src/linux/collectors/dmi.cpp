// dmi: the firmware's description of the machine (vendor, product, board,
// BIOS) from /sys/class/dmi/id as one info series. An attribute the kernel
// keeps for root (the serial numbers) or does not have is left out; no DMI
// at all (arm64, most virtual machines) is no data.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// File name and label, in the labels' order.
constexpr std::pair<const char*, const char*> kAttributes[] = {
    {"bios_date", "bios_date"},
    {"bios_release", "bios_release"},
    {"bios_vendor", "bios_vendor"},
    {"bios_version", "bios_version"},
    {"board_asset_tag", "board_asset_tag"},
    {"board_name", "board_name"},
    {"board_serial", "board_serial"},
    {"board_vendor", "board_vendor"},
    {"board_version", "board_version"},
    {"chassis_asset_tag", "chassis_asset_tag"},
    {"chassis_serial", "chassis_serial"},
    {"chassis_vendor", "chassis_vendor"},
    {"chassis_version", "chassis_version"},
    {"product_family", "product_family"},
    {"product_name", "product_name"},
    {"product_serial", "product_serial"},
    {"product_sku", "product_sku"},
    {"product_uuid", "product_uuid"},
    {"product_version", "product_version"},
    {"sys_vendor", "system_vendor"},
};

}  // namespace

void collect_dmi(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/dmi/id");
    std::vector<std::string> names;
    if (!list_present_names(base, names)) {
        outcome.no_data = true;
        return;
    }
    LabelledFigure info{"info", {}, 1};
    for (const auto& [file, label] : kAttributes) {
        auto value = read_trimmed(base + "/" + file);
        if (value) info.labels.emplace_back(label, label_text(*value));
    }
    if (info.labels.empty()) {
        outcome.no_data = true;
        return;
    }
    outcome.figures.push_back(std::move(info));
}

}  // namespace system_info_core::linux_source
