#include "linux/disk_linux.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "posix/file.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Network file systems, which the device test alone does not always catch.
bool is_network_fs(std::string_view type) {
    static const char* const kNetwork[] = {"nfs",        "nfs4",   "cifs",       "smb3",           "smbfs",
                                           "ncpfs",      "afs",    "coda",       "ceph",           "9p",
                                           "glusterfs",  "lustre", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs",
                                           "fuse.rclone"};
    for (const char* name : kNetwork) {
        if (type == name) return true;
    }
    return false;
}

// Splits a line at each space; fields hold no raw spaces (they are escaped),
// and an empty field (an empty mount source) stays a field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// Device numbers "major:minor"; left 0:0 when malformed (the kernel always
// writes both).
void parse_device(std::string_view field, std::uint32_t& major, std::uint32_t& minor) {
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return;
    auto a = detail::parse_u64_exact(field.substr(0, colon));
    auto b = detail::parse_u64_exact(field.substr(colon + 1));
    if (!a || !b || *a > 0xFFFFFFFFu || *b > 0xFFFFFFFFu) return;
    major = static_cast<std::uint32_t>(*a);
    minor = static_cast<std::uint32_t>(*b);
}

// `path` lies strictly below directory `dir`.
bool is_below(std::string_view path, std::string_view dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool is_at_or_below(std::string_view path, std::string_view dir) { return path == dir || is_below(path, dir); }

bool has_option(std::string_view options, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

// What a desktop file manager hides as the system's own: kernel and runtime
// trees, snap packages' read-only images, and the layers container runtimes
// mount for their containers (whatever their storage driver's type).
bool is_system_internal(const MountEntry& mount) {
    std::string_view point = mount.mount_point;
    if (is_at_or_below(point, "/run")) return !is_at_or_below(point, "/run/media");
    for (std::string_view dir : {"/proc", "/sys", "/dev"}) {
        if (is_at_or_below(point, dir)) return true;
    }
    if (mount.fs_type == "squashfs" && is_below(point, "/snap") && has_option(mount.options, "ro")) return true;
    return is_below(point, "/var/lib/docker") || is_below(point, "/var/lib/containers");
}

bool is_local_storage(const MountEntry& mount, const std::unordered_set<std::string>& device_types) {
    // zfs datasets and btrfs are disks even where /proc/filesystems marks
    // them nodev.
    if (mount.fs_type == "zfs" || mount.fs_type == "btrfs") return true;
    // "fuseblk" and the like are listed as such; a FUSE subtype
    // ("fuseblk.ntfs") goes by its base type.
    std::string base = mount.fs_type.substr(0, mount.fs_type.find('.'));
    if (device_types.count(mount.fs_type) != 0 || device_types.count(base) != 0) return true;
    // A FUSE driver of a disk (ntfs-3g, exfat) mounted as plain "fuse".
    return base == "fuse" && mount.source.compare(0, 5, "/dev/") == 0;
}

}  // namespace

std::string decode_mount_escapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits, at most \377 (one byte).
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    detail::for_each_line(text, [&](std::string_view line) {
        // (1) mount ID (2) parent ID (3) major:minor (4) root (5) mount point
        // (6) mount options (7...) optional fields, then "-", fs type, source,
        // super options.
        std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() < 6) return;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) return;
        MountEntry entry;
        entry.source = decode_mount_escapes(fields[dash + 2]);
        entry.mount_point = decode_mount_escapes(fields[4]);
        entry.fs_type = decode_mount_escapes(fields[dash + 1]);
        parse_device(fields[2], entry.device_major, entry.device_minor);
        entry.options = std::string(fields[5]);
        mounts.push_back(std::move(entry));
    });
    return mounts;
}

std::unordered_set<std::string> parse_device_filesystems(std::string_view text) {
    std::unordered_set<std::string> types;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        if (detail::trim(line.substr(0, tab)) == "nodev") return;
        std::string_view type = detail::trim(line.substr(tab + 1));
        if (!type.empty()) types.emplace(type);
    });
    return types;
}

std::vector<MountEntry> candidate_volumes(std::vector<MountEntry> mounts,
                                          const std::unordered_set<std::string>& device_types) {
    std::unordered_map<std::string, std::size_t> last_on_point;
    for (std::size_t i = 0; i < mounts.size(); ++i) last_on_point[mounts[i].mount_point] = i;
    std::vector<MountEntry> candidates;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        MountEntry& mount = mounts[i];
        // A mount hidden by a later one on the same point is not what
        // statvfs there describes.
        if (last_on_point[mount.mount_point] != i) continue;
        if (mount.source.empty() || is_network_fs(mount.fs_type) || is_system_internal(mount)) continue;
        // "/" is the caller's whole world even when it needs no device (an
        // overlay in a container).
        if (mount.mount_point != "/" && !is_local_storage(mount, device_types)) continue;
        candidates.push_back(std::move(mount));
    }
    return candidates;
}

MountAnswer probe_mount_point(const char* path) noexcept {
    MountAnswer answer;
    struct stat st {};
    int rc;
    do {
        rc = ::stat(path, &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        answer.error = errno;
        return answer;
    }
    // A bind mount of a single file (/etc/hosts in a container) shows its
    // file system's space without being a place to browse.
    answer.directory = S_ISDIR(st.st_mode);
    if (!answer.directory) return answer;
    do {
        rc = ::statvfs(path, &answer.fs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) answer.error = errno;
    return answer;
}

namespace {

std::uint64_t device_key(const MountEntry& mount) {
    return (static_cast<std::uint64_t>(mount.device_major) << 32) | mount.device_minor;
}

// File systems with a query still pending in the kernel after its caller gave
// up. Never destroyed: a helper thread may return from the kernel during
// process exit and must still find it.
class PendingQueries {
public:
    static PendingQueries& instance() {
        static PendingQueries* pending = new PendingQueries;
        return *pending;
    }
    bool has(std::uint64_t device) {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_.count(device) != 0;
    }
    void add(std::uint64_t device) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_[device];
    }
    void remove(std::uint64_t device) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = count_.find(device);
        if (found != count_.end() && --found->second == 0) count_.erase(found);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, int> count_;
};

// The work of one helper thread, shared by it and its caller, so that a
// helper the caller left behind never touches freed memory. Everything the
// helper writes is sized before it starts: it allocates nothing and cannot
// throw.
struct ProbeBatch {
    std::mutex mutex;
    std::condition_variable progressed;
    MountAnswer (*probe)(const char*) noexcept = nullptr;
    std::vector<std::string> paths;
    std::vector<std::size_t> groups;  // index of the file system of each path
    std::vector<char> group_listed;   // a directory of that file system answered
    std::vector<MountAnswer> answers;
    std::vector<char> skipped;  // not asked: its file system is already listed
    std::size_t done = 0;       // answers[0, done) are final
    bool abandoned = false;     // the caller gave up waiting for answers[done]
    std::uint64_t stuck_device = 0;
};

// The helpers' thread name, so that one stuck in the kernel can be told
// apart in ps or /proc/PID/task.
constexpr const char* kHelperName = "volume-query";

void* run_batch(void* arg) noexcept {
    pthread_setname_np(pthread_self(), kHelperName);
    std::unique_ptr<std::shared_ptr<ProbeBatch>> holder(static_cast<std::shared_ptr<ProbeBatch>*>(arg));
    std::shared_ptr<ProbeBatch> batch = std::move(*holder);
    holder.reset();
    for (std::size_t i = 0; i < batch->paths.size(); ++i) {
        bool skip;
        {
            std::lock_guard<std::mutex> lock(batch->mutex);
            skip = batch->group_listed[batch->groups[i]] != 0;
        }
        MountAnswer answer;
        if (!skip) answer = batch->probe(batch->paths[i].c_str());
        std::unique_lock<std::mutex> lock(batch->mutex);
        if (batch->abandoned) {
            // This was the query given up on: its file system may be asked
            // again.
            std::uint64_t device = batch->stuck_device;
            lock.unlock();
            PendingQueries::instance().remove(device);
            return nullptr;
        }
        batch->answers[i] = answer;
        batch->skipped[i] = skip;
        if (!skip && answer.error == 0 && answer.directory) batch->group_listed[batch->groups[i]] = 1;
        batch->done = i + 1;
        batch->progressed.notify_all();
    }
    return nullptr;
}

// Starts a detachable helper with every signal blocked (signals belong to
// the host's threads) and a small stack (it only makes two system calls).
bool start_helper(const std::shared_ptr<ProbeBatch>& batch, pthread_t& thread, int& error) {
    pthread_attr_t attr;
    if ((error = pthread_attr_init(&attr)) != 0) return false;
    std::size_t stack = 256 * 1024;
    if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto* holder = new std::shared_ptr<ProbeBatch>(batch);
    error = pthread_create(&thread, &attr, run_batch, holder);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (error != 0) delete holder;
    return error == 0;
}

}  // namespace

std::vector<VolumeFigures> probe_volumes(std::vector<MountEntry> candidates, const std::string& root,
                                         const ProbeSettings& settings) {
    // A file system whose last query is still stuck would only block a new
    // helper as well.
    PendingQueries& pending = PendingQueries::instance();
    std::vector<MountEntry> asked;
    asked.reserve(candidates.size());
    for (MountEntry& mount : candidates) {
        if (!pending.has(device_key(mount))) asked.push_back(std::move(mount));
    }
    const std::size_t count = asked.size();

    std::vector<std::size_t> groups(count);
    std::size_t group_count = 0;
    {
        std::unordered_map<std::uint64_t, std::size_t> group_of;
        for (std::size_t i = 0; i < count; ++i) {
            auto inserted = group_of.emplace(device_key(asked[i]), group_count);
            if (inserted.second) ++group_count;
            groups[i] = inserted.first->second;
        }
    }
    std::vector<MountAnswer> answers(count);
    std::vector<char> listed(count, 0);          // this candidate is its file system's entry
    std::vector<char> given_up(group_count, 0);  // no answer in time; leave its mounts out
    std::vector<char> group_listed(group_count, 0);

    std::size_t start = 0;
    while (start < count) {
        auto batch = std::make_shared<ProbeBatch>();
        batch->probe = settings.probe;
        for (std::size_t i = start; i < count; ++i) {
            batch->paths.push_back(root + asked[i].mount_point);
            batch->groups.push_back(groups[i]);
        }
        batch->group_listed = group_listed;
        for (std::size_t g = 0; g < group_count; ++g) {
            if (given_up[g]) batch->group_listed[g] = 1;
        }
        batch->answers.resize(batch->paths.size());
        batch->skipped.resize(batch->paths.size(), 0);

        pthread_t thread;
        int error = 0;
        if (!start_helper(batch, thread, error)) detail::throw_read_failure("volume space", error);

        std::unique_lock<std::mutex> lock(batch->mutex);
        bool finished = true;
        while (batch->done < batch->paths.size()) {
            std::size_t seen = batch->done;
            if (!batch->progressed.wait_for(lock, settings.patience, [&] { return batch->done != seen; })) {
                finished = false;
                break;
            }
        }
        std::size_t answered = batch->done;
        for (std::size_t k = 0; k < answered; ++k) {
            std::size_t i = start + k;
            answers[i] = batch->answers[k];
            if (!batch->skipped[k] && answers[i].error == 0 && answers[i].directory) {
                listed[i] = 1;
                group_listed[groups[i]] = 1;
            }
        }
        if (finished) {
            lock.unlock();
            pthread_join(thread, nullptr);
            break;
        }
        // The helper is stuck in the kernel on asked[start + answered]: leave
        // it there, detached, holding its own share of the batch.
        std::size_t stuck = start + answered;
        batch->abandoned = true;
        batch->stuck_device = device_key(asked[stuck]);
        pending.add(batch->stuck_device);
        lock.unlock();
        pthread_detach(thread);
        given_up[groups[stuck]] = 1;
        start = stuck + 1;
    }

    std::vector<VolumeFigures> figures;
    for (std::size_t i = 0; i < count; ++i) {
        const MountAnswer& answer = answers[i];
        // Out of memory is the system failing, not a property of the volume.
        // Anything else (gone, refused, a FUSE daemon that died, a device
        // answering EIO) concerns that volume alone, which is left out.
        if (answer.error == ENOMEM) detail::throw_read_failure("the space of " + asked[i].mount_point, ENOMEM);
        if (!listed[i]) continue;
        MountEntry& mount = asked[i];
        const struct statvfs& fs = answer.fs;
        VolumeFigures v;
        v.name = std::move(mount.source);
        v.mount = std::move(mount.mount_point);
        v.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
        v.available_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        v.free_bytes = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
        v.files = fs.f_files;
        v.free_files = fs.f_ffree;
        v.fs_type = std::move(mount.fs_type);
        v.device_major = mount.device_major;
        v.device_minor = mount.device_minor;
        v.read_only = (fs.f_flag & ST_RDONLY) != 0;
        figures.push_back(std::move(v));
    }
    return figures;
}

std::vector<VolumeFigures> read_volume_figures_at(const std::string& root, const ProbeSettings& settings) {
    std::string mountinfo = detail::read_required_file(root, "/proc/self/mountinfo");
    std::string filesystems = detail::read_required_file(root, "/proc/filesystems");
    return probe_volumes(candidate_volumes(parse_mountinfo(mountinfo), parse_device_filesystems(filesystems)), root,
                         settings);
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::vector<VolumeFigures> read_volume_figures() { return linux_source::read_volume_figures_at(""); }

}  // namespace system_info_core::platform
