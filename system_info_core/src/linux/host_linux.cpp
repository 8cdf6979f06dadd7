/*
 * Supplies the host's identity on Linux: the uname(2) names, a product version, the boot time and
 * the architecture of the build. The product version depends on an earlier step, because
 * read_product_version falls back to the kernel release held in the KernelIdentity it is given.
 * Functions in linux_source prefix their paths with a root, and the platform functions pass an
 * empty one to reach the real paths. Reading os-release keeps two outcomes apart: no text to be
 * had is a false result, a failed read is an exception.
 */
#include "linux/host_linux.hpp"

#include <sys/utsname.h>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/text.hpp"
#include "host_platform.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/host.hpp"

namespace system_info_core::linux_source {

// An os-release value: shell-style quoting with backslash escapes
// (os-release(5)).
std::string unquote_os_release_value(std::string_view value) {
    // The length test comes first because a lone quote is both front and back, and size() - 2
    // would wrap. Text with unmatched quotes is returned unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '\'') return std::string(value);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept, so a\"b becomes a"b. A
            // backslash in last place has nothing to escape and stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

std::optional<std::string> parse_os_release_version(std::string_view text) {
    std::optional<std::string> version;
    detail::for_each_line(text, [&](std::string_view line) {
        line = detail::trim(line);
        if (!detail::starts_with(line, "VERSION_ID=")) return;
        std::string value = unquote_os_release_value(line.substr(11));
        // A later VERSION_ID line replaces an earlier one, and an empty later one clears it.
        version = value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
    });
    return version;
}

namespace {

// A few hundred bytes in every distribution.
constexpr std::size_t kMaxOsReleaseBytes = 64 << 10;

}  // namespace

bool read_os_release_at(const std::string& root, std::string& text) {
    // /etc/os-release takes precedence; /usr/lib/os-release is read only when
    // /etc has none (os-release(5)), or what it has is no file (a FIFO, a
    // device, a directory). A file that is there but refused (EACCES) is the
    // machine's setting: no text; failing to read it (EIO, EMFILE, longer
    // than any os-release) throws.
    int error = detail::read_file_status(root + "/etc/os-release", text, kMaxOsReleaseBytes);
    if (error == 0) return true;
    bool not_a_file = detail::is_not_regular_file(error);
    if (!not_a_file && !detail::is_absence(error)) detail::throw_read_failure("/etc/os-release", error);
    // The error is of the absence kind here, so a path that exists was refused, and /usr/lib must
    // not answer for it.
    if (!not_a_file && detail::path_exists(root + "/etc/os-release")) return false;
    error = detail::read_file_status(root + "/usr/lib/os-release", text, kMaxOsReleaseBytes);
    if (error == 0) return true;
    if (!detail::is_not_regular_file(error) && !detail::is_absence(error)) {
        detail::throw_read_failure("/usr/lib/os-release", error);
    }
    return false;
}

std::optional<std::string> read_product_version_at(const std::string& root,
                                                   const std::optional<std::string>& kernel_release) {
    std::string text;
    if (read_os_release_at(root, text)) {
        auto version = parse_os_release_version(text);
        // A version that is not valid UTF-8 is passed over in favour of the kernel release.
        if (version && detail::is_valid_utf8(*version)) return version;
    }
    return kernel_release;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

KernelIdentity read_kernel_identity() {
    struct utsname names;
    if (::uname(&names) != 0) return {};
    return {std::string(names.nodename), std::string(names.sysname), std::string(names.machine),
            std::string(names.release)};
}

std::optional<std::string> read_product_version(const KernelIdentity& identity) {
    return linux_source::read_product_version_at("", identity.kernel_release);
}

std::int64_t read_boot_time_seconds() { return linux_source::machine_boot_time_seconds(); }

const char* os_family() { return "linux"; }

const char* default_kernel_name() { return "Linux"; }

// Settled when the program is compiled: an i386 build on a 64-bit kernel still answers i686,
// whatever uname reports as the machine.
const char* build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    return "ppc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

}  // namespace system_info_core::platform
