// The pci.ids name database; the first four bytes choose the ids looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "linux/gpu_linux.hpp"

// Looks up one vendor and device pair in an arbitrary database and traps unless the model text is
// non-empty, valid UTF-8, even when neither id is listed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // High byte first: 0x12 and 0x34 give 0x1234.
    auto vendor = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    auto device = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    std::string database(reinterpret_cast<const char*>(data) + 4, size - 4);
    system_info_core::linux_source::find_pci_names(database, vendor, device);
    std::string model = system_info_core::linux_source::pci_model_text(database, vendor, device);
    if (model.empty() || !system_info_core::detail::is_valid_utf8(model)) __builtin_trap();
    return 0;
}
