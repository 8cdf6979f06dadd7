// filesystem: the space and file nodes of every mount of the root mount
// namespace (<procfs>/1/mounts, <procfs>/mounts where hidepid hides pid 1),
// as the node exporter lists them: every mount its excludes leave, tmpfs and
// bind mounts included, and a mount whose statfs fails or does not answer
// listed with node_filesystem_device_error 1 alone. The statfs calls go
// through the disk reader's bounded queries: a mount that does not answer
// within the timeout is given up on, and left unasked (device_error 1) while
// its query is still stuck in the kernel.
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/disk_linux.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// The node exporter's defaults (1.5.0).
constexpr const char* kDefaultMountPointsExclude =
    "^/(dev|proc|run/credentials/.+|sys|var/lib/docker/.+|var/lib/containers/storage/.+)($|/)";
constexpr const char* kDefaultFsTypesExclude =
    "^(autofs|binfmt_misc|bpf|cgroup2?|configfs|debugfs|devpts|devtmpfs|fusectl|hugetlbfs|iso9660|mqueue|nsfs|"
    "overlay|proc|procfs|pstore|rpc_pipefs|securityfs|selinuxfs|squashfs|sysfs|tracefs)$";

// The node exporter's mount timeout: how long a statfs may take before its
// mount counts as stuck.
constexpr std::chrono::milliseconds kMountTimeout{5000};

// The compiled form of an exclude, kept: compiling the defaults costs more
// than the rest of a scrape of this collector. Never destroyed (a reader
// thread may still use it at exit); a handful of sources at most.
std::shared_ptr<const std::regex> compile(const std::string& source, const char* fallback, const char* what) {
    static std::mutex* mutex = new std::mutex;
    static auto* cache = new std::map<std::string, std::shared_ptr<const std::regex>>;
    const std::string text = source.empty() ? std::string(fallback) : source;
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = cache->find(text);
    if (found != cache->end()) return found->second;
    std::shared_ptr<const std::regex> compiled;
    try {
        compiled = std::make_shared<const std::regex>(text, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error& error) {
        throw CollectionError(std::string("Invalid ") + what + " '" + text + "': " + error.what());
    }
    // Options that change at every call must not grow it without end.
    if (cache->size() >= 16) cache->clear();
    cache->emplace(text, compiled);
    return compiled;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A mount point as the exporter shows it with a root other than "/": the
// root's prefix taken off.
std::string strip_root(const std::string& rootfs, std::string mount_point) {
    std::string root = rootfs;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/" || root.empty()) return mount_point;
    if (mount_point.compare(0, root.size(), root) == 0) mount_point.erase(0, root.size());
    return mount_point.empty() ? "/" : mount_point;
}

bool has_ro_option(std::string_view options) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(start, end - start) == "ro") return true;
        start = end + 1;
    }
    return false;
}

// statfs alone: a bind mount of a file answers as well as a directory.
MountAnswer statvfs_of(const char* path) noexcept {
    MountAnswer answer;
    int rc;
    do {
        rc = ::statvfs(path, &answer.fs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) answer.error = errno;
    return answer;
}

}  // namespace

std::vector<FilesystemMount> parse_filesystem_mounts(std::string_view text, const std::string& rootfs) {
    std::vector<FilesystemMount> mounts;
    detail::for_each_line(text, [&](std::string_view line) {
        // Fields split at any run of white space, as the exporter splits them.
        std::vector<std::string_view> fields = detail::words_of(line);
        if (fields.size() < 4) {
            throw CollectionError("malformed mount point information: \"" + label_text(line) + "\"");
        }
        FilesystemMount mount;
        mount.device = std::string(fields[0]);
        // Only the escapes of a space and a tab are undone, as the exporter
        // does (fstab(5)).
        mount.mount_point =
            strip_root(rootfs, replace_all(replace_all(std::string(fields[1]), "\\040", " "), "\\011", "\t"));
        mount.fs_type = std::string(fields[2]);
        mount.read_only = has_ro_option(fields[3]);
        mounts.push_back(std::move(mount));
    });
    return mounts;
}

std::vector<FilesystemMount> read_filesystem_mounts(const CollectorContext& context) {
    std::string text;
    std::string path = context.proc("1/mounts");
    int status = detail::read_file_status(path, text);
    if (status == ENOENT) {
        path = context.proc("mounts");
        text.clear();
        status = detail::read_file_status(path, text);
    }
    if (status != 0) detail::throw_read_failure(path, status);
    return parse_filesystem_mounts(text, context.options.rootfs);
}

void collect_filesystem(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const auto mount_points_exclude =
        compile(context.options.filesystem_mount_points_exclude, kDefaultMountPointsExclude, "mount points exclude");
    const auto fs_types_exclude =
        compile(context.options.filesystem_fs_types_exclude, kDefaultFsTypesExclude, "file-system types exclude");

    std::vector<FilesystemMount> mounts;
    for (FilesystemMount& mount : read_filesystem_mounts(context)) {
        if (std::regex_search(mount.mount_point, *mount_points_exclude)) continue;
        if (std::regex_search(mount.fs_type, *fs_types_exclude)) continue;
        mounts.push_back(std::move(mount));
    }
    // One series per device, mount point and type, the first listed.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    std::vector<MountQuery> queries;
    std::vector<FilesystemMount> listed;
    for (FilesystemMount& mount : mounts) {
        if (!seen.emplace(mount.device, mount.mount_point, mount.fs_type).second) continue;
        std::string where = context.rootfs(mount.mount_point);
        // Keyed by where it is asked: each mount point is given up on alone.
        queries.push_back({where, "mount " + where});
        listed.push_back(std::move(mount));
    }
    ProbeSettings settings;
    settings.probe = statvfs_of;
    settings.patience = kMountTimeout;
    const std::vector<MountReply> replies = ask_mount_points(queries, settings, false);

    for (std::size_t i = 0; i < listed.size(); ++i) {
        const FilesystemMount& mount = listed[i];
        const MountReply& reply = replies[i];
        std::vector<std::pair<std::string, std::string>> labels = {
            {"device", label_text(mount.device)},
            {"fstype", label_text(mount.fs_type)},
            {"mountpoint", label_text(mount.mount_point)},
        };
        const bool answered = reply.state == MountReply::kAnswered && reply.answer.error == 0;
        outcome.figures.push_back({"device_error", labels, answered ? 0.0 : 1.0});
        if (!answered) continue;
        const struct statvfs& fs = reply.answer.fs;
        // Products in double precision, as the exporter computes them: a
        // 64-bit product would wrap.
        const double block = static_cast<double>(fs.f_bsize);
        outcome.figures.push_back({"size", labels, static_cast<double>(fs.f_blocks) * block});
        outcome.figures.push_back({"free", labels, static_cast<double>(fs.f_bfree) * block});
        outcome.figures.push_back({"avail", labels, static_cast<double>(fs.f_bavail) * block});
        outcome.figures.push_back({"files", labels, static_cast<double>(fs.f_files)});
        outcome.figures.push_back({"files_free", labels, static_cast<double>(fs.f_ffree)});
        outcome.figures.push_back({"readonly", std::move(labels), mount.read_only ? 1.0 : 0.0});
    }
}

}  // namespace system_info_core::linux_source
