// The system time zone: /etc/localtime followed through its links to a name
// below zoneinfo/, a copied zone file named by the zone file with the same
// content, /etc/timezone, else UTC, which is what the C library then uses.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/text.hpp"
#include "linux/host_linux.hpp"
#include "system_info_core/host.hpp"

namespace system_info_core::linux_source {

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit on links followed in one lookup
constexpr int kMaxZoneDepth = 4;  // America/Argentina/Buenos_Aires is three deep
constexpr const char* kLocaltime = "/etc/localtime";
constexpr const char* kZoneInfo = "/usr/share/zoneinfo";
// /etc/timezone holds one zone name.
constexpr std::size_t kMaxTimezoneFileBytes = 4096;
// tzdata.zi is about 100 KiB, zone1970.tab about 20 KiB.
constexpr std::size_t kMaxZoneTableBytes = 16 << 20;

template <class Call>
auto without_eintr(Call&& call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// "/a/./b/../c" is "/a/c"; a target is joined to its link's directory first.
std::string normal_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out.append(part);
    }
    return out.empty() ? std::string("/") : out;
}

std::string_view parent_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Where /etc/localtime leads.
struct LocalTime {
    bool is_file = false;  // the links end at a regular file
    std::string path;      // that file, as the machine names it
    std::uint64_t size_bytes = 0;
    std::optional<std::string> name;  // the first zone a link names on the way
};

LocalTime follow_localtime(const std::string& root) {
    LocalTime local;
    std::string path = kLocaltime;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::string full = root + path;
        std::optional<std::string> target = detail::read_link(full);
        if (!target) {
            int error = errno;
            if (error != EINVAL) {
                // A dangling link, a loop through a directory or a path too
                // long to follow names no zone.
                if (detail::is_absence(error) || error == ELOOP || error == ENAMETOOLONG) return {};
                detail::throw_read_failure(path, error);
            }
            // Not a link: the end of the chain.
            struct stat st;
            if (without_eintr([&] { return ::stat(full.c_str(), &st); }) != 0) {
                if (detail::is_absence(errno) || errno == ELOOP || errno == ENAMETOOLONG) return {};
                detail::throw_read_failure(path, errno);
            }
            if (!S_ISREG(st.st_mode)) return {};
            local.is_file = true;
            local.path = std::move(path);
            local.size_bytes = static_cast<std::uint64_t>(st.st_size);
            return local;
        }
        std::string_view to(*target);
        path = normal_path(!to.empty() && to.front() == '/' ? std::string(to)
                                                            : std::string(parent_of(path)) + "/" + std::string(to));
        if (!local.name) local.name = zone_from_localtime_target(path);
    }
    return {};  // a loop of links
}

// A zone name that stays inside the zoneinfo directory.
bool is_relative_zone_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// Compares zone files against the copied one, within the search's bounds.
class ContentSearch {
public:
    ContentSearch(const std::string& root, std::string_view content, const ZoneSearchLimits& limits)
        : base_(root + kZoneInfo), content_(content), limits_(limits) {}

    // True when the regular file `name` below zoneinfo/ holds the same bytes;
    // `follow`: also when `entry` is a link to one.
    bool same(int dir_fd, const char* entry, const std::string& name, bool follow = false) {
        struct stat st;
        int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
        if (without_eintr([&] { return ::fstatat(dir_fd, entry, &st, flags); }) != 0) {
            if (detail::is_absence(errno)) return false;
            detail::throw_read_failure(std::string(kZoneInfo) + "/" + name, errno);
        }
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != content_.size()) return false;
        if (bytes_read_ + content_.size() > limits_.max_bytes_compared) {
            exhausted_ = true;
            return false;
        }
        detail::UniqueFd owner(detail::open_regular_at(dir_fd, entry, follow ? 0 : O_NOFOLLOW));
        if (!owner.valid()) {
            if (detail::is_absence(errno) || detail::is_not_regular_file(errno) || errno == ELOOP) return false;
            detail::throw_read_failure(std::string(kZoneInfo) + "/" + name, errno);
        }
        // One byte more than the copy holds, to tell a longer file.
        std::string bytes(content_.size() + 1, '\0');
        long got = detail::read_small(owner.get(), &bytes[0], bytes.size(), detail::SmallRecord::kLines);
        if (got < 0) detail::throw_read_failure(std::string(kZoneInfo) + "/" + name, errno);
        bytes_read_ += got;
        return static_cast<std::size_t>(got) == content_.size() &&
               std::string_view(bytes.data(), content_.size()) == content_;
    }

    bool same_as_named(const std::string& name) { return same(AT_FDCWD, (base_ + "/" + name).c_str(), name, true); }

    // Every zone file with the same content, in sorted order, until a bound
    // is reached.
    std::vector<std::string> walk() {
        std::vector<std::string> matches;
        walk_dir(base_, "", 0, matches);
        return matches;
    }

    bool exhausted() const { return exhausted_; }

private:
    void walk_dir(const std::string& dir_path, const std::string& prefix, int depth, std::vector<std::string>& out) {
        detail::UniqueDir dir = detail::open_dir(dir_path);
        std::string shown = std::string(kZoneInfo) + (prefix.empty() ? "" : "/" + prefix);
        if (!dir) {
            if (detail::is_absence(errno)) return;
            detail::throw_read_failure(shown, errno);
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        int error = 0;
        while (dirent* entry = detail::next_entry(dir.get(), error)) {
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            // posix/ and right/ repeat the tree; a link is another name for a
            // file the walk meets anyway.
            if (depth == 0 && (name == "posix" || name == "right")) continue;
            if (entry->d_type == DT_LNK) continue;
            entries.emplace_back(std::string(name), entry->d_type);
        }
        std::sort(entries.begin(), entries.end());
        // Structured bindings cannot be captured by the lambdas below in C++17.
        for (const auto& entry : entries) {
            const std::string& name = entry.first;
            const unsigned char type = entry.second;
            if (exhausted_) return;
            if (++entries_seen_ > limits_.max_entries) {
                exhausted_ = true;
                return;
            }
            std::string zone = prefix.empty() ? name : prefix + "/" + name;
            unsigned char kind = type;
            if (kind == DT_UNKNOWN) {
                // File systems that do not fill d_type.
                struct stat st;
                int dir_fd = dirfd(dir.get());
                if (without_eintr([&] { return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
                    if (detail::is_absence(errno)) continue;
                    detail::throw_read_failure(std::string(kZoneInfo) + "/" + zone, errno);
                }
                kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (kind == DT_DIR) {
                if (depth + 1 < kMaxZoneDepth) walk_dir(dir_path + "/" + name, zone, depth + 1, out);
                continue;
            }
            if (kind != DT_REG) continue;
            if (same(dirfd(dir.get()), name.c_str(), zone) && detail::is_valid_utf8(zone)) out.push_back(zone);
        }
    }

    std::string base_;
    std::string_view content_;
    ZoneSearchLimits limits_;
    std::size_t entries_seen_ = 0;
    std::uint64_t bytes_read_ = 0;
    bool exhausted_ = false;
};

// The zones tzdata lists by their own name: "Z" lines of tzdata.zi, else the
// third column of zone1970.tab and zone.tab.
std::unordered_set<std::string> canonical_zones(const std::string& root) {
    std::unordered_set<std::string> zones;
    std::string text;
    if (detail::read_file(root + kZoneInfo + "/tzdata.zi", text, kMaxZoneTableBytes)) {
        detail::for_each_line(text, [&](std::string_view line) {
            if (!detail::starts_with(line, "Z ")) return;
            line.remove_prefix(2);
            zones.emplace(line.substr(0, line.find(' ')));
        });
        if (!zones.empty()) return zones;
    }
    for (const char* table : {"/zone1970.tab", "/zone.tab"}) {
        if (!detail::read_file(root + kZoneInfo + table, text, kMaxZoneTableBytes)) continue;
        detail::for_each_line(text, [&](std::string_view line) {
            if (line.empty() || line.front() == '#') return;
            std::size_t first = line.find('\t');
            std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
            if (second == std::string_view::npos) return;
            std::string_view zone = line.substr(second + 1);
            zones.emplace(zone.substr(0, zone.find('\t')));
        });
    }
    return zones;
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The length of a TZif header and its data block at `at`, with `time_bytes`
// per transition time (4 in the first block, 8 in the second); nothing when
// it does not fit (RFC 8536, section 3).
std::optional<std::uint64_t> tzif_block(std::string_view bytes, std::size_t at, unsigned time_bytes) {
    constexpr std::size_t kHeader = 44;
    if (bytes.size() < at || bytes.size() - at < kHeader || bytes.substr(at, 4) != "TZif") return std::nullopt;
    std::uint64_t isutcnt = big_endian_u32(bytes, at + 20);
    std::uint64_t isstdcnt = big_endian_u32(bytes, at + 24);
    std::uint64_t leapcnt = big_endian_u32(bytes, at + 28);
    std::uint64_t timecnt = big_endian_u32(bytes, at + 32);
    std::uint64_t typecnt = big_endian_u32(bytes, at + 36);
    std::uint64_t charcnt = big_endian_u32(bytes, at + 40);
    if (typecnt == 0 || charcnt == 0 || (isutcnt != 0 && isutcnt != typecnt) ||
        (isstdcnt != 0 && isstdcnt != typecnt)) {
        return std::nullopt;
    }
    std::uint64_t length =
        kHeader + timecnt * (time_bytes + 1) + typecnt * 6 + charcnt + leapcnt * (time_bytes + 4) + isstdcnt + isutcnt;
    if (length > bytes.size() - at) return std::nullopt;
    return length;
}

}  // namespace

std::optional<std::string> parse_tzif(std::string_view bytes) {
    auto first = tzif_block(bytes, 0, 4);
    if (!first) return std::nullopt;
    char version = bytes[4];
    if (version == '\0') return std::string();
    if (version < '2') return std::nullopt;
    auto second = tzif_block(bytes, static_cast<std::size_t>(*first), 8);
    if (!second || bytes[static_cast<std::size_t>(*first) + 4] != version) return std::nullopt;
    // The footer: a POSIX TZ rule between two newlines.
    std::size_t footer = static_cast<std::size_t>(*first + *second);
    if (footer >= bytes.size() || bytes[footer] != '\n') return std::nullopt;
    std::size_t end = bytes.find('\n', footer + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(bytes.substr(footer + 1, end - footer - 1));
}

std::optional<std::string> zone_from_localtime_target(std::string_view path) {
    std::size_t at = path.find("zoneinfo/");
    if (at == std::string_view::npos || (at != 0 && path[at - 1] != '/')) return std::nullopt;
    std::string_view zone = path.substr(at + 9);
    // posix/ and right/ hold the same zones under leap-second variants.
    for (std::string_view variant : {"posix/", "right/"}) {
        if (detail::starts_with(zone, variant)) zone.remove_prefix(variant.size());
    }
    // A name that is not UTF-8 text cannot be reported.
    if (zone.empty() || !detail::is_valid_utf8(zone)) return std::nullopt;
    return std::string(zone);
}

std::optional<std::string> parse_timezone_file(std::string_view text) {
    std::optional<std::string> zone;
    detail::for_each_line(text, [&](std::string_view line) {
        line = detail::trim(line);
        if (!zone && !line.empty()) zone = std::string(line);
    });
    if (zone && !detail::is_valid_utf8(*zone)) return std::nullopt;
    return zone;
}

std::optional<std::string> zone_with_content_at(const std::string& root, std::string_view content,
                                                const std::optional<std::string>& preferred,
                                                const ZoneSearchLimits& limits) {
    ContentSearch search(root, content, limits);
    if (preferred && is_relative_zone_name(*preferred) && search.same_as_named(*preferred)) return preferred;
    std::vector<std::string> matches = search.walk();
    if (matches.empty()) return std::nullopt;
    // Several names for one file (a tree of hard links, such as Etc/UCT and
    // Etc/UTC): the one tzdata lists as a zone of its own.
    if (matches.size() > 1) {
        auto canonical = canonical_zones(root);
        for (const auto& zone : matches) {
            if (canonical.count(zone) != 0) return zone;
        }
    }
    return matches.front();
}

std::optional<std::string> time_zone_name_at(const std::string& root, const ZoneSearchLimits& limits) {
    LocalTime local = follow_localtime(root);
    if (local.is_file && local.name) return local.name;

    std::optional<std::string> named;
    std::string text;
    if (int error = detail::read_file_status(root + "/etc/timezone", text, kMaxTimezoneFileBytes); error == 0) {
        named = parse_timezone_file(text);
    } else if (!detail::is_absence(error) && !detail::is_not_regular_file(error)) {
        detail::throw_read_failure("/etc/timezone", error);
    }

    // A copied zone file: name it by its content, else by /etc/timezone, else
    // by the rule it holds, which is what the C library applies.
    if (local.is_file && local.size_bytes <= limits.max_localtime_bytes) {
        std::string content;
        int error = detail::read_file_status(root + local.path, content, limits.max_localtime_bytes);
        if (error != 0 && !detail::is_absence(error)) detail::throw_read_failure(local.path, error);
        std::optional<std::string> rule = error == 0 ? parse_tzif(content) : std::nullopt;
        if (rule) {
            if (auto zone = zone_with_content_at(root, content, named, limits)) return zone;
            if (named) return named;
            if (!rule->empty() && detail::is_valid_utf8(*rule)) return rule;
            return std::nullopt;
        }
    }
    if (named) return named;
    // No zone file the C library can use, and nothing naming one: it uses UTC.
    return std::string("UTC");
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::optional<std::string> read_time_zone_name() { return linux_source::time_zone_name_at(""); }

}  // namespace system_info_core::platform
