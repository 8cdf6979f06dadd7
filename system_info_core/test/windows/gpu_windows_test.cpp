// The DXGI adapter selection on recorded answers, and the reader on this
// machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu_platform.hpp"
#include "windows/gpu_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

DXGI_ADAPTER_DESC1 description(const wchar_t* name, SIZE_T video_memory, UINT flags) {
    DXGI_ADAPTER_DESC1 d{};
    std::copy(name, name + std::wcslen(name), d.Description);
    d.DedicatedVideoMemory = video_memory;
    d.Flags = flags;
    return d;
}

TEST(WindowsGpu, TheFirstHardwareAdapterIsTheGraphicsAdapter) {
    // The Basic Render Driver listed first (no driver for the card yet, or
    // a remote session), then the card.
    auto adapters = adapters_from_descriptions({
        description(L"Microsoft Basic Render Driver", 0, DXGI_ADAPTER_FLAG_SOFTWARE),
        description(L"NVIDIA GeForce RTX 3060 \u00ae", SIZE_T(12) << 30, DXGI_ADAPTER_FLAG_NONE),
        description(L"Intel(R) UHD Graphics 630", SIZE_T(128) << 20, DXGI_ADAPTER_FLAG_NONE),
    });
    std::optional<GpuInfo> gpu = GpuInfo::select(std::move(adapters));
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->model, "NVIDIA GeForce RTX 3060 \xC2\xAE");
    EXPECT_EQ(gpu->memory_total, std::optional<float>(12288.0f));

    // Only a software adapter (a virtual machine without a display driver):
    // no graphics adapter; an integrated one without dedicated memory states none.
    EXPECT_FALSE(GpuInfo::select(adapters_from_descriptions(
        {description(L"Microsoft Basic Render Driver", 0, DXGI_ADAPTER_FLAG_SOFTWARE)})));
    auto integrated = GpuInfo::select(adapters_from_descriptions({description(L"AMD Radeon(TM) Graphics", 0, 0)}));
    ASSERT_TRUE(integrated);
    EXPECT_FALSE(integrated->memory_total);
    EXPECT_FALSE(GpuInfo::select(adapters_from_descriptions({})));
}

TEST(WindowsGpu, ReaderOnThisMachine) {
    // Whatever adapters the system has (none where it has no graphics
    // stack, as Wine without a display), every one reads as a display
    // controller; the call itself must not fail.
    std::unique_ptr<PciDeviceIterator> devices = platform::open_pci_devices();
    if (!devices) return;
    while (auto device = devices->next()) EXPECT_EQ(device->class_code(), std::optional<std::uint32_t>(0x030000));
}

}  // namespace
