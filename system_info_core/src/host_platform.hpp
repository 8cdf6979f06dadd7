// The host's platform hooks: what each platform reader supplies to the rules
// in host.cpp. Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "system_info_core/host.hpp"

namespace system_info_core::platform {

// Host name, kernel name, machine and kernel release (uname).
struct KernelIdentity {
    std::optional<std::string> host_name;
    std::optional<std::string> kernel_name;
    std::optional<std::string> machine;
    std::optional<std::string> kernel_release;
};
KernelIdentity read_kernel_identity();
// The product version, else the kernel release of `identity`.
std::optional<std::string> read_product_version(const KernelIdentity& identity);
// Boot instant in whole seconds since the epoch; throws CollectionError when
// it cannot be had.
std::int64_t read_boot_time_seconds();
std::optional<std::string> read_time_zone_name();
// The fixed operating-system family ("linux"), the kernel name to report when
// the system gives none, and the architecture this library was built for (for
// a machine name that cannot be read).
const char* os_family();
const char* default_kernel_name();
const char* build_architecture();

}  // namespace system_info_core::platform
