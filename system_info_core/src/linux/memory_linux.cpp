#include "linux/memory_linux.hpp"

#include <sys/sysinfo.h>
#include <sys/vfs.h>

#include <cerrno>
#include <optional>

#include "posix/file.hpp"
#include "common/text.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::linux_source {

namespace {

constexpr const char* kMeminfo = "/proc/meminfo";

// A figure in KiB as bytes; nothing when too large for bytes.
std::optional<std::uint64_t> kib_to_bytes(std::uint64_t kib) {
    if (kib > (UINT64_MAX >> 10)) return std::nullopt;
    return kib << 10;
}

// A required figure that was not taken: its line holds a kB figure too large
// to count in bytes (or in 64 bits at all), which is named as such, or there
// is no such line.
[[noreturn]] void throw_missing(std::string_view text, std::string_view key) {
    std::string_view figure;
    detail::for_each_line(text, [&](std::string_view line) {
        if (!figure.empty() || line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ':') {
            return;
        }
        std::string_view rest = detail::trim(line.substr(key.size() + 1));
        std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || detail::trim(rest.substr(digits)) != "kB") return;
        figure = rest.substr(0, digits);
    });
    std::string prefix = std::string("Failed to read ") + kMeminfo + ": ";
    if (!figure.empty()) {
        throw CollectionError(prefix + std::string(key) + " out of range (" + std::string(figure) + " kB)");
    }
    throw CollectionError(prefix + "no " + std::string(key) + " line");
}

}  // namespace

MemoryFigures parse_meminfo(std::string_view text, const MeminfoFieldSink& each_field) {
    struct Wanted {
        std::string_view key;
        std::optional<std::uint64_t> bytes;
        bool taken = false;
    } wanted[] = {{"MemTotal", {}}, {"MemAvailable", {}}, {"MemFree", {}}, {"SwapTotal", {}}, {"SwapFree", {}}};
    enum { kTotal, kAvailable, kFree, kSwapTotal, kSwapFree };
    auto find = [&wanted](std::string_view key) -> Wanted* {
        for (Wanted& w : wanted) {
            if (key == w.key) return &w;
        }
        return nullptr;
    };
    const bool every_field = static_cast<bool>(each_field);
    for_each_meminfo_field(
        text, [&](std::string_view key) { return every_field || find(key) != nullptr; },
        [&](std::string_view key, std::uint64_t value, bool kib) {
            if (every_field) each_field(key, value, kib);
            Wanted* w = find(key);
            if (w == nullptr || !kib || w->taken) return;
            // A figure too large for bytes is unreadable, and so missing.
            w->bytes = kib_to_bytes(value);
            w->taken = true;
        });
    for (int required : {kTotal, kFree, kSwapTotal, kSwapFree}) {
        if (!wanted[required].bytes) throw_missing(text, wanted[required].key);
    }

    MemoryFigures figures;
    std::uint64_t total = *wanted[kTotal].bytes;
    std::uint64_t left = wanted[kAvailable].bytes.value_or(*wanted[kFree].bytes);
    figures.total_bytes = total;
    figures.used_bytes = left <= total ? total - left : 0;
    figures.swap_total_bytes = *wanted[kSwapTotal].bytes;
    figures.swap_free_bytes = *wanted[kSwapFree].bytes;
    return figures;
}

MemoryFigures read_memory_figures_at(const std::string& root) {
    // Every Linux kernel has the file: without it (/proc mounted with
    // subset=pid) or unreadable, there is no figure to report.
    return parse_meminfo(detail::read_required_file(root, kMeminfo));
}

namespace {

std::uint64_t sysinfo_total_bytes() {
    struct sysinfo figures {};
    if (::sysinfo(&figures) != 0) detail::throw_read_failure("the total memory", errno);
    std::uint64_t unit = figures.mem_unit == 0 ? 1 : figures.mem_unit;
    return static_cast<std::uint64_t>(figures.totalram) * unit;
}

}  // namespace

std::uint64_t read_total_memory_bytes_at(const std::string& root) {
    // The kernel's own file takes MemTotal from the figure sysinfo(2) gives,
    // without generating the other fifty lines. Anything mounted over it is
    // read: lxcfs serves a container's limit there (through FUSE), where
    // sysinfo(2) still gives the host's memory.
    constexpr decltype(statfs::f_type) kProcSuperMagic = 0x9fa0;
    struct statfs where {};
    if (::statfs((root + kMeminfo).c_str(), &where) == 0 && where.f_type == kProcSuperMagic) {
        return sysinfo_total_bytes();
    }
    std::string text;
    if (detail::read_optional_file(root, kMeminfo, text)) {
        std::optional<std::uint64_t> total;
        bool taken = false;
        for_each_meminfo_field(
            text, [](std::string_view key) { return key == "MemTotal"; },
            [&](std::string_view, std::uint64_t value, bool kib) {
                if (taken || !kib) return;
                total = kib_to_bytes(value);
                taken = true;
            });
        if (total) return *total;
    }
    return sysinfo_total_bytes();
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

MemoryFigures read_memory_figures() { return linux_source::read_memory_figures_at(""); }

std::uint64_t read_total_memory_bytes() { return linux_source::read_total_memory_bytes_at(""); }

}  // namespace system_info_core::platform
