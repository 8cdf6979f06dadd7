/*
 * Checks how a GPU record is chosen from a list of PCI devices and how that list is read from
 * sysfs. The first tests feed GpuInfo::select with in-memory devices that share one set of
 * counters, so a test can compare both the chosen record and what was handed out, asked for and
 * released. The later tests cover the parsing of class codes and the names from the database, then
 * walk fixture trees through the real sysfs provider. The last one compares GpuInfo::collect with
 * what the running machine lists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/file.hpp"
#include "linux/gpu_linux.hpp"
#include "scratch_dir.hpp"
#include "system_info_core/gpu.hpp"

using system_info_core::GpuInfo;
using system_info_core::PciDevice;
using system_info_core::PciDeviceIterator;

namespace {

using namespace std::string_literals;

// A device list in memory that counts every device it hands out and every
// release, so the selection's ownership can be checked on each path.
struct Counts {
    int iterators_released = 0;
    int devices_handed = 0;
    int devices_released = 0;
    // Filled through operator[], so a figure that was never asked for reads as 0.
    std::map<std::string, int> lookups;  // by figure
};

// A figure left nothing is one the device does not have.
struct FakeDevice {
    std::optional<std::uint32_t> class_code;
    std::optional<std::string> model;
    std::optional<std::uint64_t> vram_bytes;
};

// Counts itself in on construction and out on destruction, so equal totals mean that no handle is
// still alive. It copies the device but only refers to the counters, which therefore have to
// outlive it.
class FakeDeviceHandle : public PciDevice {
public:
    FakeDeviceHandle(const FakeDevice& device, Counts& counts) : device_(device), counts_(counts) {
        ++counts_.devices_handed;
    }
    ~FakeDeviceHandle() override { ++counts_.devices_released; }
    std::optional<std::uint32_t> class_code() override {
        ++counts_.lookups["class"];
        return device_.class_code;
    }
    std::optional<std::string> model() override {
        ++counts_.lookups["model"];
        return device_.model;
    }
    std::optional<std::uint64_t> video_memory_bytes() override {
        ++counts_.lookups["vram"];
        return device_.vram_bytes;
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
        // The index stays at the end once it is reached, so further calls keep returning null. A
        // null return creates no handle and leaves devices_handed unchanged.
        if (index_ >= devices_.size()) return nullptr;
        return std::make_unique<FakeDeviceHandle>(devices_[index_++], counts_);
    }

private:
    std::vector<FakeDevice> devices_;
    std::size_t index_ = 0;
    Counts& counts_;
};

// The 64-bit type matters: a product such as 8192 * kMiB is 2^33 and would wrap to 0 in 32-bit
// arithmetic.
constexpr std::uint64_t kMiB = 1u << 20;

// An omitted argument means the device lacks that figure, which differs from an empty model or a
// VRAM size of 0.
FakeDevice device(std::optional<std::uint32_t> class_code, std::optional<std::string> model = std::nullopt,
                  std::optional<std::uint64_t> vram_bytes = std::nullopt) {
    return {class_code, std::move(model), vram_bytes};
}

// Base class 0x06, so the selection has to walk past it to reach a display device.
const FakeDevice kBridge = device(0x060000, "Host bridge"s);

struct SelectionCase {
    const char* what;
    std::vector<FakeDevice> devices;
    // When this is nullopt, memory_total is not compared, because there is no record to hold it.
    std::optional<std::string> model;  // nullopt: no adapter
    std::optional<float> memory_total;
    int devices_examined;  // the walk stops at the adapter
};

TEST(GpuSelection, Cases) {
    // The base class is bits 16 to 23 of the code: 0x038001 and 0xFF030000 both give 0x03 there,
    // while 0x000300 gives 0x00. The s suffix on the models keeps embedded NULs, which a plain
    // literal would end at. VRAM is expected in whole MiB, so 2048 MiB plus 1048575 bytes gives
    // 2048; 16777217 is 2^24 + 1, which a float cannot hold, and becomes 16777216. A display
    // device passed over for its model leaves its VRAM figure to the next one, unless that one
    // states its own: kMiB - 1 bytes is 0 whole MiB and clears the carried 4096.
    const SelectionCase cases[] = {
        {"no device at all", {}, std::nullopt, std::nullopt, 0},
        {"no display device", {kBridge, device(0x020000, "NIC"s)}, std::nullopt, std::nullopt, 2},
        {"subclass 0x00", {kBridge, device(0x030000, "VGA"s, 8192 * kMiB)}, "VGA", 8192.0f, 2},
        {"subclass 0x80, interface byte set", {device(0x038001, "Other"s)}, "Other", std::nullopt, 1},
        {"base class 0x00 with subclass 0x03", {device(0x000300, "Old"s)}, std::nullopt, std::nullopt, 1},
        {"byte above the base class is not looked at", {device(0xFF030000u, "High"s)}, "High", std::nullopt, 1},
        {"class code missing", {device(std::nullopt, "None"s)}, std::nullopt, std::nullopt, 1},
        {"a device without a class is passed over",
         {device(std::nullopt), device(0x030000, "After"s)},
         "After",
         std::nullopt,
         2},
        {"model of only NULs, then a good device",
         {device(0x030000, "\0\0\0"s), device(0x030000, "Good"s)},
         "Good",
         std::nullopt,
         2},
        {"trailing NULs go, a trailing space stays", {device(0x030000, "GPU X \0\0"s)}, "GPU X ", std::nullopt, 1},
        {"leading and inner NULs stay", {device(0x030000, "\0A\0B\0"s)}, "\0A\0B"s, std::nullopt, 1},
        {"invalid UTF-8 model is passed over",
         {device(0x030000, "Caf\xE9"s), device(0x030000, "Caf\xC3\xA9"s)},
         "Caf\xC3\xA9",
         std::nullopt,
         2},
        {"display device without a model", {device(0x030000)}, std::nullopt, std::nullopt, 1},
        {"first display device with a model wins",
         {device(0x030000, "First"s, 1024 * kMiB), device(0x030000, "Second"s, 8192 * kMiB)},
         "First",
         1024.0f,
         1},
        {"VRAM 0", {device(0x030000, "Zero"s, 0)}, "Zero", std::nullopt, 1},
        {"VRAM absent", {device(0x030000, "None"s)}, "None", std::nullopt, 1},
        {"VRAM cut to whole MiB", {device(0x030000, "Cut"s, 2048 * kMiB + kMiB - 1)}, "Cut", 2048.0f, 1},
        {"VRAM beyond single precision is rounded to float",
         {device(0x030000, "Big"s, 16777217 * kMiB)},
         "Big",
         16777216.0f,
         1},
        {"carried: figure of a passed-over device",
         {device(0x030000, ""s, 4096 * kMiB), device(0x030000, "Later"s)},
         "Later",
         4096.0f,
         2},
        {"carried figure survives a device that states none",
         {device(0x030000, std::nullopt, 4096 * kMiB), device(0x030000, "Later"s)},
         "Later",
         4096.0f,
         2},
        {"less than a MiB resets the carried figure",
         {device(0x030000, std::nullopt, 4096 * kMiB), device(0x030000, "Later"s, kMiB - 1)},
         "Later",
         std::nullopt,
         2},
        {"non-display devices carry nothing",
         {device(0x020000, std::nullopt, 4096 * kMiB), device(0x030000, "Only"s)},
         "Only",
         std::nullopt,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, and declared before the iterator that refers to it so that it is
        // still there when the releases are counted.
        Counts counts;
        std::optional<GpuInfo> info = GpuInfo::select(std::make_unique<FakeIterator>(c.devices, counts));
        // Has to be an ASSERT: the block below dereferences c.model whenever a record came back,
        // which is only valid if both sides agree.
        ASSERT_EQ(info.has_value(), c.model.has_value());
        if (info) {
            EXPECT_EQ(info->model, *c.model);
            EXPECT_EQ(info->memory_total, c.memory_total);
        }
        // Shows that the walk ends at the chosen adapter. In the case with two good devices, only
        // one may be handed out.
        EXPECT_EQ(counts.devices_handed, c.devices_examined);
        // Everything handed out is released once, on every path.
        EXPECT_EQ(counts.iterators_released, 1);
        EXPECT_EQ(counts.devices_released, counts.devices_handed);
    }
}

TEST(GpuSelection, LooksUpModelAndVramOnlyOnDisplayDevices) {
    Counts counts;
    auto info = GpuInfo::select(std::make_unique<FakeIterator>(
        std::vector<FakeDevice>{kBridge, device(0x030000, "\0"s, 1), device(0x030000, "Card"s)}, counts));
    ASSERT_TRUE(info);
    // One class lookup per device, the bridge included; its model and VRAM are not asked for,
    // which leaves two lookups of each below.
    EXPECT_EQ(counts.lookups["class"], 3);
    // Both display devices, also the one passed over for its empty model.
    EXPECT_EQ(counts.lookups["model"], 2);
    EXPECT_EQ(counts.lookups["vram"], 2);
}

// A null list is what the sysfs provider returns for a directory that does not exist, so the
// selection has to take it as no adapter.
TEST(GpuSelection, NoDeviceList) { EXPECT_FALSE(GpuInfo::select(nullptr)); }

TEST(SysfsPciDevices, ClassCodeText) {
    using system_info_core::linux_source::parse_class_code;
    // The 0x prefix is followed by at least one hex digit, and the trailing newline is optional.
    // 0x100030000 needs 33 bits; cut to 32 it would read as 0x00030000, a valid-looking code, so
    // it has to be rejected instead.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0x030000\n", 0x030000},
        {"0x038001", 0x038001},
        {"0xffffffff\n", 0xFFFFFFFFu},
        {"0x100030000\n", std::nullopt},  // beyond 32 bits
        {"", std::nullopt},
        {"0x\n", std::nullopt},
        {"vga\n", std::nullopt},
        {"-0x030000", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(parse_class_code(text), code) << text;
}

// --- names from the database ---

std::string fixture_database() {
    std::string text;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(system_info_core::detail::read_file(FIXTURES_DIR "/pci/pci.ids", text));
    return text;
}

// A database path that is no file (a FIFO would block the open for good) is
// absent: the next one is read.
TEST(PciNames, DatabaseThatIsNoFileIsAbsent) {
    ScratchDir root;
    ASSERT_EQ(::mkfifo(root.at("usr/share/misc/pci.ids").c_str(), 0600), 0);
    // The FIFO sits at the path that is tried first; with the two swapped, the database would be
    // found before the FIFO was ever reached.
    root.write("usr/share/hwdata/pci.ids", fixture_database());
    system_info_core::linux_source::PciNameDatabase names(root.path());
    EXPECT_EQ(names.text(), fixture_database());
}

TEST(PciNames, ModelText) {
    using system_info_core::linux_source::pci_model_text;
    const std::optional<std::string> db = fixture_database();
    struct Case {
        const char* what;
        std::uint16_t vendor, device;
        const char* model;
    };
    // The fallback depends on which name is missing. A known vendor keeps its name and only the
    // device id is printed, as in "Red Hat, Inc. Device 73bf"; without a vendor name both ids
    // appear, as in "Device 10de:1050". Ids are four lowercase hex digits, padded with zeros, so
    // 0x0001 prints as 0001.
    const Case cases[] = {
        {"both names", 0x1002, 0x73bf,
         "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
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
    // No database at all gives the same text as an unknown vendor.
    EXPECT_EQ(pci_model_text(std::nullopt, 0x8086, 0x46a6), "Device 8086:46a6");
    // Odd text: CRLF endings, a truncated last line, no names.
    EXPECT_EQ(pci_model_text(std::string("8086  Intel\r\n\t46a6  GT2\r\n"), 0x8086, 0x46a6), "Intel GT2");
    // The device line matches but ends before any name, so it counts as unnamed and the id is
    // printed after the vendor.
    EXPECT_EQ(pci_model_text(std::string("8086  Intel\n\t46a6"), 0x8086, 0x46a6), "Intel Device 46a6");
    EXPECT_EQ(pci_model_text(std::string("8086\n"), 0x8086, 0x46a6), "Device 8086:46a6");
}

// --- the sysfs provider on fixture trees ---

class Borrowed : public PciDeviceIterator {
public:
    explicit Borrowed(PciDeviceIterator& inner) : inner_(inner) {}
    std::unique_ptr<PciDevice> next() override { return inner_.next(); }

private:
    // Not owned: destroying the wrapper leaves the walk alive, and the walk has to outlive the
    // wrapper.
    PciDeviceIterator& inner_;
};

struct TreeCase {
    const char* tree;
    std::optional<std::string> model;
    std::optional<float> memory_total;
    // Tells that a read was attempted, not that names were found: the last tree expects true
    // together with a model made of bare ids.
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
        // Stops the test on a mismatch, before c.model is dereferenced below.
        ASSERT_EQ(info.has_value(), c.model.has_value());
        if (info) {
            EXPECT_EQ(info->model, *c.model);
            EXPECT_EQ(info->memory_total, c.memory_total);
        }
        EXPECT_EQ(devices->name_database_read(), c.database_read);
    }
    // A missing directory gives null rather than an empty walk.
    EXPECT_FALSE(system_info_core::linux_source::open_pci_devices_at(FIXTURES_DIR "/pci/missing"));
}

TEST(SysfsPciDevices, BusAddressOrderAndClassCodes) {
    auto devices = system_info_core::linux_source::open_pci_devices_at(FIXTURES_DIR "/pci/amd_vram");
    ASSERT_TRUE(devices);
    std::vector<std::uint32_t> classes;
    // Each handle is released at the end of its pass, before the next device is requested.
    while (auto device = devices->next()) {
        std::optional<std::uint32_t> class_code = device->class_code();
        // A missing code would make the dereference below invalid, so the test ends here.
        ASSERT_TRUE(class_code);
        classes.push_back(*class_code);
    }
    // 0000:00:00.0, 0000:00:01.0, 0000:03:00.0, 0000:03:00.1, whatever order
    // the directory lists them in.
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{0x060000, 0xffff00, 0x030000, 0x040300}));
}

TEST(SysfsPciDevices, ThisMachine) {
    // Any device of base class 0x03 in sysfs means an adapter must be found.
    bool has_display = false;
    // With an error code, a machine without this directory yields an empty loop instead of an
    // exception, and the test then expects no adapter.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices", error)) {
        std::ifstream in(entry.path() / "class");
        std::string text;
        // An entry whose class file cannot be read fails the extraction and is skipped. Base 16
        // accepts the 0x prefix: 0x030000 shifted right by 16 is 0x03, and the mask drops anything
        // above that byte.
        if (in >> text && ((std::stoul(text, nullptr, 16) >> 16) & 0xFF) == 0x03) has_display = true;
    }
    std::optional<GpuInfo> info = GpuInfo::collect();
    ASSERT_EQ(info.has_value(), has_display);
    if (info) {
        // The model's wording depends on the machine and its database, so only its presence is
        // checked; the selection passes over devices with an empty one.
        EXPECT_FALSE(info->model.empty());
    }
}

}  // namespace
