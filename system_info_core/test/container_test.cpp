// A container-like machine (fixtures/container): no /etc/localtime, no swap,
// no hwmon or thermal zones, no PCI bus, an overlay root, interfaces without
// a MAC address, and a /proc whose other users' exe links and io files cannot
// be read (absent in the fixture: the readers meet the same failed open). Every
// record is built from the readers pointed at that root, as collect() builds it
// from the real one, and comes out complete with its fallbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/disk_linux.hpp"
#include "linux/gpu_linux.hpp"
#include "linux/host_linux.hpp"
#include "linux/memory_linux.hpp"
#include "linux/network_linux.hpp"
#include "linux/proc_stat.hpp"
#include "linux/process_linux.hpp"
#include "netlink_builder.hpp"
#include "system_info_core/cpu.hpp"
#include "system_info_core/disk.hpp"
#include "system_info_core/gpu.hpp"
#include "system_info_core/host.hpp"
#include "system_info_core/memory.hpp"
#include "system_info_core/network.hpp"
#include "system_info_core/process.hpp"

namespace core = system_info_core;
namespace ls = system_info_core::linux_source;

namespace {

const std::string kRoot = FIXTURES_DIR "/container";

core::WallClock fixed_clock(std::uint64_t seconds) {
    return [seconds]() -> std::optional<std::uint64_t> { return seconds; };
}

}  // namespace

TEST(ContainerMachine, HostFallsBackToUtcWithoutLocaltime) {
    core::HostFigures figures;
    figures.host_name = "f00dcafe01";
    figures.kernel_name = "Linux";
    figures.machine = "x86_64";
    figures.product_version = ls::read_product_version_at(kRoot, std::string("6.1.0-18-amd64"));
    figures.boot_time_seconds = ls::read_boot_time_at(kRoot);
    figures.time_zone = ls::time_zone_name_at(kRoot);
    figures.now_seconds = 1769000100;
    core::HostInfo info;
    ASSERT_NO_THROW(info = core::HostInfo::from_figures(std::move(figures)));
    EXPECT_EQ(info.time_zone, "UTC");
    EXPECT_EQ(info.os_version, "3.19.1");
    EXPECT_EQ(info.uptime, 100u);
    EXPECT_EQ(info.boot_time.days_since_epoch * 86400 + info.boot_time.second_of_day, 1769000000);
}

TEST(ContainerMachine, MemoryWithoutSwapLeavesEverySwapFieldOut) {
    core::MemoryInfo info = core::MemoryInfo::from_figures(ls::read_memory_figures_at(kRoot));
    EXPECT_EQ(info.total, 4096u);
    EXPECT_EQ(info.used, 1024u);
    EXPECT_EQ(info.free, 3072u);
    EXPECT_FALSE(info.swap_total || info.swap_used || info.swap_free || info.swap_usage);
}

TEST(ContainerMachine, CpuWithoutSensorsOrCpufreqHasNoTemperature) {
    core::CpuFigures figures;
    core::platform::CpuEntry entry = ls::read_cpu_entry_at(kRoot);
    figures.brand = entry.brand;
    figures.frequency_mhz = entry.frequency_mhz;
    figures.usage_percent = core::cpu_rules::usage_percent(ls::read_cpu_times_at(kRoot), ls::read_cpu_times_at(kRoot));
    figures.physical_cores = ls::count_physical_cores_at(kRoot);
    figures.configured_processors = 2;
    figures.sensors = ls::read_temperature_sensors_at(kRoot);
    EXPECT_TRUE(figures.sensors.empty());
    core::CpuInfo info = core::CpuInfo::from_figures(std::move(figures));
    EXPECT_EQ(info.model_name, "AMD EPYC 7B13");
    // No cpufreq in the container: "cpu MHz" of /proc/cpuinfo.
    EXPECT_FLOAT_EQ(info.frequency, 2.449f);
    EXPECT_EQ(info.physical_cores, 2u);
    EXPECT_EQ(info.usage, 0.0f);
    EXPECT_FALSE(info.temperature.has_value());
}

TEST(ContainerMachine, NoPciBusMeansNoAdapter) {
    EXPECT_EQ(ls::open_pci_devices_at(kRoot), nullptr);
    EXPECT_FALSE(core::GpuInfo::select(ls::open_pci_devices_at(kRoot)).has_value());
}

TEST(ContainerMachine, OverlayRootAndTheDataVolumeAreListed) {
    std::vector<core::VolumeFigures> volumes = ls::read_volume_figures_at(kRoot);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& v : volumes) listed.emplace_back(v.name, v.mount);
    // The overlay root is the container's disk; proc, tmpfs and sysfs are
    // not; the bind-mounted /etc/hosts is a file of the host's disk, whose
    // directory /data is listed.
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, std::string>>{{"overlay", "/"}, {"/dev/nvme0n1p2", "/data"}}));

    core::ProcessTable table(kRoot);
    core::ProcessReadOptions options;
    options.disk_counters = true;
    table.refresh(options);
    table.refresh(options);
    core::DiskInfo info = core::DiskInfo::from_figures(volumes, core::disk_traffic(table.entries()));
    ASSERT_EQ(info.disks.size(), 2u);
    EXPECT_EQ(info.read_speed, 0.0f);
    for (const auto& disk : info.disks) EXPECT_EQ(disk.used_space + disk.free_space, disk.total_space);
}

TEST(ContainerMachine, ProcessesOfOtherUsersStayWithCommAndNoCounters) {
    core::ProcessReadOptions options;
    options.disk_counters = true;
    std::vector<core::ProcessSample> samples = ls::read_process_samples_at(kRoot, options, 100, 4096);
    // 23 ended after the listing (empty directory): absent, not an error.
    std::vector<std::uint32_t> pids;
    for (const auto& s : samples) pids.push_back(s.pid);
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 7}));
    for (const auto& s : samples) {
        if (s.pid == 1) {
            EXPECT_EQ(s.name, "tini");  // exe unreadable: comm
            EXPECT_FALSE(s.read_bytes || s.written_bytes);
            EXPECT_EQ(s.resident_bytes, 200u * 4096);
            EXPECT_EQ(s.start_time_seconds, 1769000001u);
        } else {
            EXPECT_EQ(s.name, "node");
            EXPECT_EQ(s.read_bytes, 8192u);
            EXPECT_EQ(s.written_bytes, 4096u);
        }
    }

    core::ProcessTable table(kRoot);
    table.refresh({});
    std::uint64_t total = ls::read_total_memory_bytes_at(kRoot);
    core::ProcessInfo init = core::ProcessInfo::from_table(table.entries(), 1, total, fixed_clock(1769000101));
    EXPECT_EQ(init.name, "tini");
    EXPECT_EQ(init.run_time, 100u);
    ASSERT_TRUE(init.sub_list.has_value());
    ASSERT_EQ(init.sub_list->size(), 1u);
    EXPECT_EQ((*init.sub_list)[0].name, "node");
    EXPECT_EQ(core::ProcessInfo::from_table(table.entries(), 23, total, fixed_clock(1769000101)).name, "Unknown");
}

TEST(ContainerMachine, InterfacesWithoutMacGetZeroBytes) {
    // The container's links as its own network namespace describes them.
    struct Case {
        const char* name;
        std::string link_address;  // IFLA_ADDRESS; empty: none
        std::optional<std::uint64_t> rx;
        const char* mac;
    };
    const Case cases[] = {
        {"eth0", std::string("\x02\x42\xac\x11\x00\x02", 6), 123456789, "02:42:ac:11:00:02"},
        {"lo", std::string(6, '\0'), 0, "00:00:00:00:00:00"},
        {"tun0", "", 0, "00:00:00:00:00:00"},                    // no link-level address
        {"wg0", "", std::nullopt, "00:00:00:00:00:00"},          // no statistics either
        {"sit0", std::string(4, '\0'), 0, "00:00:00:00:00:00"},  // a 4-byte tunnel address
    };
    std::vector<ls::LinkMessage> links;
    int index = 1;
    for (const Case& c : cases) {
        netlink_builder::Message message = netlink_builder::link(index++, c.name);
        if (!c.link_address.empty()) message.attribute(IFLA_ADDRESS, c.link_address.data(), c.link_address.size());
        if (c.rx) netlink_builder::stats64(message, *c.rx, 0);
        auto link = ls::parse_link_message(message.bytes());
        ASSERT_TRUE(link.has_value()) << c.name;
        EXPECT_EQ(core::mac_address_text(link->mac), c.mac) << c.name;
        EXPECT_EQ(link->rx_bytes, c.rx) << c.name;
        links.push_back(std::move(*link));
    }
    std::vector<core::InterfaceReading> readings = ls::assemble_interfaces(std::move(links), {});
    std::vector<core::InterfaceReading> second = readings;
    auto window = std::chrono::milliseconds(100);
    std::vector<core::NetworkInfo> all =
        core::NetworkInfo::all_from(core::pair_readings(readings, std::move(second), window));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].total_download, 117.74);
    EXPECT_EQ(all[2].name, "tun0");
    EXPECT_EQ(all[2].mac, core::MacAddress{});
    EXPECT_EQ(all[3].total_download, 0);
    // Without IPv4 addresses nothing qualifies as the connection: the
    // placeholder.
    EXPECT_EQ(core::NetworkInfo::current_from(
                  core::pair_readings(readings, std::vector<core::InterfaceReading>(readings), window))
                  .name,
              "Unknown");
}
