#include "system_info_core/gpu.hpp"

#include "common/text.hpp"
#include "gpu_platform.hpp"

namespace system_info_core {

namespace {

constexpr std::uint32_t kDisplayBaseClass = 0x03;

bool is_display_controller(const std::optional<std::uint32_t>& class_code) {
    return class_code && ((*class_code >> 16) & 0xFF) == kDisplayBaseClass;
}

// The model bytes as strict UTF-8 without trailing NULs; empty when there is
// no model or its bytes are not UTF-8.
std::string model_text(std::optional<std::string> model) {
    if (!model || !detail::is_valid_utf8(*model)) return {};
    std::string text = std::move(*model);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

std::optional<GpuInfo> GpuInfo::select(std::unique_ptr<PciDeviceIterator> devices) {
    if (!devices) return std::nullopt;
    // One figure for the whole walk: a display device that does not state
    // its video memory keeps what an earlier passed-over device stated.
    float vram_mb = 0.0f;
    while (std::unique_ptr<PciDevice> device = devices->next()) {
        if (!is_display_controller(device->class_code())) continue;

        std::string model = model_text(device->model());

        std::optional<std::uint64_t> vram_bytes = device->video_memory_bytes();
        if (vram_bytes) vram_mb = static_cast<float>(*vram_bytes >> 20);  // whole MiB

        if (!model.empty()) {
            GpuInfo info;
            info.model = std::move(model);
            if (vram_mb > 0.0f) info.memory_total = vram_mb;
            return info;
        }
    }
    return std::nullopt;
}

std::optional<GpuInfo> GpuInfo::collect() { return select(platform::open_pci_devices()); }

}  // namespace system_info_core
