#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "linux/gpu_linux.hpp"
#include "system_info_core/gpu.hpp"

using system_info_core::GpuInfo;
using system_info_core::PciDevice;
using system_info_core::PciDeviceIterator;
using system_info_core::PciProperties;
using system_info_core::PciProperty;

namespace {

using namespace std::string_literals;

// A device list in memory that counts every object it hands out and every
// release, so the selection's ownership can be checked on each path.
struct Counts {
    int iterators_released = 0;
    int devices_handed = 0;
    int devices_released = 0;
    int dictionaries_handed = 0;
    int dictionaries_released = 0;
    std::map<std::string, int> lookups;  // by key
};

// nullopt: the device's properties cannot be read.
using FakeDevice = std::optional<std::map<std::string, PciProperty>>;

class FakeProperties : public PciProperties {
public:
    FakeProperties(const std::map<std::string, PciProperty>& values, Counts& counts)
        : values_(values), counts_(counts) {
        ++counts_.dictionaries_handed;
    }
    ~FakeProperties() override { ++counts_.dictionaries_released; }
    PciProperty find(std::string_view key) override {
        ++counts_.lookups[std::string(key)];
        auto it = values_.find(std::string(key));
        return it == values_.end() ? PciProperty{} : it->second;
    }

private:
    std::map<std::string, PciProperty> values_;
    Counts& counts_;
};

class FakeDeviceHandle : public PciDevice {
public:
    FakeDeviceHandle(const FakeDevice& device, Counts& counts) : device_(device), counts_(counts) {
        ++counts_.devices_handed;
    }
    ~FakeDeviceHandle() override { ++counts_.devices_released; }
    std::unique_ptr<PciProperties> properties() override {
        if (!device_) return nullptr;
        return std::make_unique<FakeProperties>(*device_, counts_);
    }

private:
    FakeDevice device_;
    Counts& counts_;
};

class FakeIterator : public PciDeviceIterator {
public:
    FakeIterator(std::vector<FakeDevice> devices, Counts& counts) : devices_(std::move(devices)), counts_(counts) {}
    ~FakeIterator() override { ++counts_.iterators_released; }
    std::unique_ptr<PciDevice> next() override {
        if (index_ >= devices_.size()) return nullptr;
        return std::make_unique<FakeDeviceHandle>(devices_[index_++], counts_);
    }

private:
    std::vector<FakeDevice> devices_;
    std::size_t index_ = 0;
    Counts& counts_;
};

PciProperty num(std::int64_t value) { return PciProperty::of_integer(value); }
PciProperty bytes(std::string value) { return PciProperty::of_bytes(std::move(value)); }

// A device with the given class code, model bytes and video memory; a property
// given as absent is left out.
FakeDevice device(PciProperty class_code, PciProperty model = {}, PciProperty vram = {}) {
    std::map<std::string, PciProperty> values;
    if (class_code.kind != PciProperty::Kind::absent) values["class-code"] = class_code;
    if (model.kind != PciProperty::Kind::absent) values["model"] = model;
    if (vram.kind != PciProperty::Kind::absent) values["VRAM,totalMB"] = vram;
    return values;
}

const FakeDevice kUnreadable = std::nullopt;
const FakeDevice kBridge = device(num(0x060000), bytes("Host bridge"));

struct SelectionCase {
    const char* what;
    std::vector<FakeDevice> devices;
    std::optional<std::string> model;     // nullopt: no adapter
    std::optional<float> memory_total;
    int devices_examined;                 // the walk stops at the adapter
};

TEST(GpuSelection, Cases) {
    const SelectionCase cases[] = {
        {"no device at all", {}, std::nullopt, std::nullopt, 0},
        {"no display device", {kBridge, device(num(0x020000), bytes("NIC"))}, std::nullopt, std::nullopt, 2},
        {"subclass 0x00", {kBridge, device(num(0x030000), bytes("VGA"), num(8192))}, "VGA", 8192.0f, 2},
        {"subclass 0x80, interface byte set", {device(num(0x038001), bytes("Other"))}, "Other", std::nullopt, 1},
        {"base class 0x00 with subclass 0x03", {device(num(0x000300), bytes("Old"))}, std::nullopt, std::nullopt, 1},
        {"byte above the base class makes it negative",
         {device(num(static_cast<std::int32_t>(0xFF030000u)), bytes("High"))}, "High", std::nullopt, 1},
        {"class code beyond 32 bits", {device(num(0x100030000), bytes("Wide"))}, std::nullopt, std::nullopt, 1},
        {"class code as a whole real", {device(PciProperty::of_real(196608.0), bytes("Real"))}, "Real", std::nullopt,
         1},
        {"class code as a fraction", {device(PciProperty::of_real(196608.5), bytes("Frac"))}, std::nullopt,
         std::nullopt, 1},
        {"class code as bytes", {device(bytes("\x00\x00\x03\x00"s), bytes("Bytes"))}, std::nullopt, std::nullopt,
         1},
        {"class code missing", {device({}, bytes("None"))}, std::nullopt, std::nullopt, 1},
        {"unreadable properties are skipped", {kUnreadable, device(num(0x030000), bytes("After"))}, "After",
         std::nullopt, 2},
        {"model of only NULs, then a good device",
         {device(num(0x030000), bytes("\0\0\0"s)), device(num(0x030000), bytes("Good"))}, "Good", std::nullopt, 2},
        {"trailing NULs go, a trailing space stays", {device(num(0x030000), bytes("GPU X \0\0"s))}, "GPU X ",
         std::nullopt, 1},
        {"leading and inner NULs stay", {device(num(0x030000), bytes("\0A\0B\0"s))}, "\0A\0B"s, std::nullopt, 1},
        {"invalid UTF-8 model is passed over",
         {device(num(0x030000), bytes("Caf\xE9")), device(num(0x030000), bytes("Caf\xC3\xA9"))}, "Caf\xC3\xA9",
         std::nullopt, 2},
        {"model that is not a byte string", {device(num(0x030000), num(42))}, std::nullopt, std::nullopt, 1},
        {"first display device with a model wins",
         {device(num(0x030000), bytes("First"), num(1024)), device(num(0x030000), bytes("Second"), num(8192))},
         "First", 1024.0f, 1},
        {"VRAM 0", {device(num(0x030000), bytes("Zero"), num(0))}, "Zero", std::nullopt, 1},
        {"VRAM negative", {device(num(0x030000), bytes("Neg"), num(-1))}, "Neg", std::nullopt, 1},
        {"VRAM absent", {device(num(0x030000), bytes("None"))}, "None", std::nullopt, 1},
        {"VRAM as a whole real", {device(num(0x030000), bytes("R"), PciProperty::of_real(2048.0))}, "R", 2048.0f, 1},
        {"VRAM beyond single precision is rounded to float",
         {device(num(0x030000), bytes("Big"), num(16777217))}, "Big", 16777216.0f, 1},
        {"carried: figure of a passed-over device",
         {device(num(0x030000), bytes(""), num(4096)), device(num(0x030000), bytes("Later"))}, "Later", 4096.0f, 2},
        {"carried figure survives a non-number VRAM",
         {device(num(0x030000), {}, num(4096)), device(num(0x030000), bytes("Later"), bytes("8192"))}, "Later",
         4096.0f, 2},
        {"a lossy VRAM number resets the carried figure",
         {device(num(0x030000), {}, num(4096)), device(num(0x030000), bytes("Later"), PciProperty::of_real(0.5))},
         "Later", std::nullopt, 2},
        {"non-display devices carry nothing",
         {device(num(0x020000), {}, num(4096)), device(num(0x030000), bytes("Only"))}, "Only", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Counts counts;
        std::optional<GpuInfo> info = GpuInfo::select(std::make_unique<FakeIterator>(c.devices, counts));
        ASSERT_EQ(info.has_value(), c.model.has_value());
        if (info) {
            EXPECT_EQ(info->model, *c.model);
            EXPECT_EQ(info->memory_total, c.memory_total);
            EXPECT_FALSE(info->memory_used || info->memory_free || info->usage);
        }
        EXPECT_EQ(counts.devices_handed, c.devices_examined);
        // Everything handed out is released once, on every path.
        EXPECT_EQ(counts.iterators_released, 1);
        EXPECT_EQ(counts.devices_released, counts.devices_handed);
        EXPECT_EQ(counts.dictionaries_released, counts.dictionaries_handed);
    }
}

TEST(GpuSelection, LooksUpModelAndVramOnlyOnDisplayDevices) {
    Counts counts;
    auto info = GpuInfo::select(std::make_unique<FakeIterator>(
        std::vector<FakeDevice>{kBridge, device(num(0x030000), bytes("\0"s), num(1)),
                                device(num(0x030000), bytes("Card"))},
        counts));
    ASSERT_TRUE(info);
    EXPECT_EQ(counts.lookups["class-code"], 3);
    // Both display devices, also the one passed over for its empty model.
    EXPECT_EQ(counts.lookups["model"], 2);
    EXPECT_EQ(counts.lookups["VRAM,totalMB"], 2);
}

TEST(GpuSelection, NoDeviceList) { EXPECT_FALSE(GpuInfo::select(nullptr)); }

TEST(PciProperty, LosslessConversions) {
    EXPECT_EQ(PciProperty::of_integer(INT32_MIN).to_i32(), INT32_MIN);
    EXPECT_EQ(PciProperty::of_integer(std::int64_t{INT32_MAX} + 1).to_i32(), std::nullopt);
    EXPECT_EQ(PciProperty::of_real(-2147483648.0).to_i32(), INT32_MIN);
    EXPECT_EQ(PciProperty::of_real(2147483648.0).to_i32(), std::nullopt);
    EXPECT_EQ(PciProperty::of_real(-9223372036854775808.0).to_i64(), INT64_MIN);
    EXPECT_EQ(PciProperty::of_real(9223372036854775808.0).to_i64(), std::nullopt);
    EXPECT_EQ(PciProperty::of_real(1.0 / 0.0).to_i64(), std::nullopt);
    EXPECT_EQ(PciProperty::of_bytes("1").to_i64(), std::nullopt);
}

// --- names from the database ---

std::string fixture_database() {
    std::string text;
    EXPECT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/pci/pci.ids", text));
    return text;
}

TEST(PciNames, ModelText) {
    using system_info_core::linux_source::pci_model_text;
    const std::optional<std::string> db = fixture_database();
    struct Case {
        const char* what;
        std::uint16_t vendor, device;
        const char* model;
    };
    const Case cases[] = {
        {"both names", 0x1002, 0x73bf, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
        {"last device of a vendor", 0x8086, 0xa7a0, "Intel Corporation Raptor Lake-P [Iris Xe Graphics]"},
        {"device of another vendor is not taken", 0x1af4, 0x73bf, "Red Hat, Inc. Device 73bf"},
        {"subsystem ids are not devices", 0x1002, 0x0e3a, "Advanced Micro Devices, Inc. [AMD/ATI] Device 0e3a"},
        {"unknown vendor", 0x10de, 0x1050, "Device 10de:1050"},
        {"vendor name not UTF-8", 0xabcd, 0x0001, "Device abcd:0001"},
        {"a vendor's block ends at the next vendor", 0x8086, 0x0001, "Intel Corporation Device 0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pci_model_text(db, c.vendor, c.device), c.model);
    }
    EXPECT_EQ(pci_model_text(std::nullopt, 0x8086, 0x46a6), "Device 8086:46a6");
    // Odd text: CRLF endings, a truncated last line, no names.
    EXPECT_EQ(pci_model_text(std::string("8086  Intel\r\n\t46a6  GT2\r\n"), 0x8086, 0x46a6), "Intel GT2");
    EXPECT_EQ(pci_model_text(std::string("8086  Intel\n\t46a6"), 0x8086, 0x46a6), "Intel Device 46a6");
    EXPECT_EQ(pci_model_text(std::string("8086\n"), 0x8086, 0x46a6), "Device 8086:46a6");
}

// --- the sysfs provider on fixture trees ---

class Borrowed : public PciDeviceIterator {
public:
    explicit Borrowed(PciDeviceIterator& inner) : inner_(inner) {}
    std::unique_ptr<PciDevice> next() override { return inner_.next(); }

private:
    PciDeviceIterator& inner_;
};

struct TreeCase {
    const char* tree;
    std::optional<std::string> model;
    std::optional<float> memory_total;
    bool database_read;
};

TEST(SysfsPciDevices, FixtureTrees) {
    const TreeCase cases[] = {
        // A base class 0x00 / subclass 0x03 device is no adapter, and the
        // database is never opened.
        {"none", std::nullopt, std::nullopt, false},
        {"intel_then_amd", "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]", std::nullopt, true},
        // 12868124672 bytes = 12272 MiB; database in the hwdata location.
        {"amd_vram", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]",
         12272.0f, true},
        // An unparsable class file and a non-directory entry are passed over.
        {"no_database", "Device 8086:a7a0", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        auto devices = system_info_core::linux_source::open_pci_devices_at(std::string(FIXTURES_DIR "/pci/") + c.tree);
        ASSERT_TRUE(devices);
        // The selection releases what it is given; lend it the walk so that it
        // can be asked afterwards whether the database was read.
        std::optional<GpuInfo> info = GpuInfo::select(std::make_unique<Borrowed>(*devices));
        ASSERT_EQ(info.has_value(), c.model.has_value());
        if (info) {
            EXPECT_EQ(info->model, *c.model);
            EXPECT_EQ(info->memory_total, c.memory_total);
        }
        EXPECT_EQ(devices->name_database_read(), c.database_read);
    }
    EXPECT_FALSE(system_info_core::linux_source::open_pci_devices_at(FIXTURES_DIR "/pci/missing"));
}

TEST(SysfsPciDevices, BusAddressOrderAndClassCodes) {
    auto devices = system_info_core::linux_source::open_pci_devices_at(FIXTURES_DIR "/pci/amd_vram");
    ASSERT_TRUE(devices);
    std::vector<std::int64_t> classes;
    while (auto device = devices->next()) {
        auto properties = device->properties();
        ASSERT_TRUE(properties);
        PciProperty class_code = properties->find("class-code");
        ASSERT_EQ(class_code.kind, PciProperty::Kind::integer);
        classes.push_back(class_code.integer);
        EXPECT_EQ(properties->find("no-such-key").kind, PciProperty::Kind::absent);
    }
    // 0000:00:00.0, 0000:00:01.0, 0000:03:00.0, 0000:03:00.1, whatever order
    // the directory lists them in.
    EXPECT_EQ(classes, (std::vector<std::int64_t>{0x060000, 0xffff00, 0x030000, 0x040300}));
}

TEST(SysfsPciDevices, ThisMachine) {
    // Any device of base class 0x03 in sysfs means an adapter must be found.
    bool has_display = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices", error)) {
        std::ifstream in(entry.path() / "class");
        std::string text;
        if (in >> text && ((std::stoul(text, nullptr, 16) >> 16) & 0xFF) == 0x03) has_display = true;
    }
    std::optional<GpuInfo> info = GpuInfo::collect();
    ASSERT_EQ(info.has_value(), has_display);
    if (info) {
        EXPECT_FALSE(info->model.empty());
    }
}

}  // namespace
