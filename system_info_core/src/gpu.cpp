#include "system_info_core/gpu.hpp"

#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace system_info_core {

namespace {

constexpr std::int32_t kBaseClassMask = 0x00FF0000;
constexpr std::int32_t kDisplayBaseClass = 0x00030000;

template <class Int>
std::optional<Int> exact_integer(const PciProperty& property) {
    using limits = std::numeric_limits<Int>;
    if (property.kind == PciProperty::Kind::integer) {
        if (property.integer < limits::min() || property.integer > limits::max()) return std::nullopt;
        return static_cast<Int>(property.integer);
    }
    if (property.kind == PciProperty::Kind::real) {
        double value = property.real;
        // -2^63 is exact in double; 2^63 is the first value beyond int64.
        double low = static_cast<double>(limits::min());
        double high = -low;
        if (!std::isfinite(value) || value != std::trunc(value) || value < low || value >= high) {
            return std::nullopt;
        }
        return static_cast<Int>(value);
    }
    return std::nullopt;
}

bool is_display_controller(const PciProperty& class_code) {
    std::optional<std::int32_t> code = class_code.to_i32();
    return code && (*code & kBaseClassMask) == kDisplayBaseClass;
}

// The model bytes as strict UTF-8 without trailing NULs; empty when the bytes
// are not UTF-8 or the property is not a byte string.
std::string model_text(const PciProperty& model) {
    if (model.kind != PciProperty::Kind::bytes || !detail::is_valid_utf8(model.bytes)) return {};
    std::string text = model.bytes;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

std::optional<std::int32_t> PciProperty::to_i32() const { return exact_integer<std::int32_t>(*this); }
std::optional<std::int64_t> PciProperty::to_i64() const { return exact_integer<std::int64_t>(*this); }

std::optional<GpuInfo> GpuInfo::select(std::unique_ptr<PciDeviceIterator> devices) {
    if (!devices) return std::nullopt;
    // One figure for the whole walk: a display device without its own video
    // memory property keeps what an earlier passed-over device stated.
    float vram_mb = 0.0f;
    while (std::unique_ptr<PciDevice> device = devices->next()) {
        std::unique_ptr<PciProperties> properties = device->properties();
        if (!properties) continue;
        if (!is_display_controller(properties->find(kClassCodeKey))) continue;

        std::string model = model_text(properties->find(kModelKey));

        PciProperty vram = properties->find(kVramTotalKey);
        if (vram.is_number()) {
            std::optional<std::int64_t> mb = vram.to_i64();
            vram_mb = mb ? static_cast<float>(*mb) : 0.0f;
        }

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
