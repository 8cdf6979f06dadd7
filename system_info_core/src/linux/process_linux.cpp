#include "linux/process_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/text.hpp"
#include "linux/proc_stat.hpp"

namespace system_info_core::linux_source {

namespace {

std::optional<std::uint64_t> next_u64(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    return detail::parse_u64_at(text, pos);
}

// Skips one space-separated field.
bool skip_field(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return false;
    while (pos < text.size() && text[pos] != ' ') ++pos;
    return true;
}

bool skip_fields(std::string_view text, std::size_t& pos, int count) {
    for (int i = 0; i < count; ++i) {
        if (!skip_field(text, pos)) return false;
    }
    return true;
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    fields.comm = std::string(text.substr(open + 1, close - open - 1));
    std::size_t pos = close + 1;
    // (3) state
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return std::nullopt;
    fields.state = text[pos];
    if (!skip_fields(text, pos, 1)) return std::nullopt;
    // (4) ppid
    auto ppid = next_u64(text, pos);
    if (!ppid || *ppid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    fields.ppid = static_cast<std::uint32_t>(*ppid);
    // (5) pgrp (6) session (7) tty_nr (8) tpgid (9) flags (10) minflt (11) cminflt
    // (12) majflt (13) cmajflt; tty_nr and tpgid may be negative, so skip as text.
    if (!skip_fields(text, pos, 9)) return std::nullopt;
    // (14) utime (15) stime
    auto utime = next_u64(text, pos);
    auto stime = utime ? next_u64(text, pos) : std::nullopt;
    if (!stime) return std::nullopt;
    // (16) cutime (17) cstime (18) priority (19) nice; priority and nice may
    // be negative.
    if (!skip_fields(text, pos, 4)) return std::nullopt;
    // (20) num_threads
    auto threads = next_u64(text, pos);
    // (21) itrealvalue
    if (!threads || !skip_fields(text, pos, 1)) return std::nullopt;
    // (22) starttime
    auto start = next_u64(text, pos);
    if (!start) return std::nullopt;
    fields.num_threads = *threads;
    fields.utime_ticks = *utime;
    fields.stime_ticks = *stime;
    fields.starttime_ticks = *start;
    return fields;
}

StatmFields parse_statm(std::string_view text, std::uint64_t page_bytes) {
    // (1) size (2) resident
    StatmFields fields;
    std::size_t pos = 0;
    fields.size_pages = detail::parse_u64_at(text, pos);
    if (!fields.size_pages) return fields;
    auto resident = detail::parse_u64_at(text, pos);
    if (resident && (page_bytes == 0 || *resident <= std::numeric_limits<std::uint64_t>::max() / page_bytes)) {
        fields.resident_bytes = *resident * page_bytes;
    }
    return fields;
}

IoCounters parse_io(std::string_view text) {
    IoCounters counters;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = nullptr;
        if (key == "read_bytes")
            slot = &counters.read_bytes;
        else if (key == "write_bytes")
            slot = &counters.write_bytes;
        if (slot == nullptr) return;
        *slot = detail::parse_u64_exact(detail::trim(line.substr(colon + 1)));
    });
    return counters;
}

bool parse_children(std::string_view text, std::vector<std::uint32_t>& out) {
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
        if (pos == text.size()) return true;
        std::optional<std::uint64_t> pid = detail::parse_u64_at(text, pos);
        if (!pid || *pid == 0 || *pid > std::numeric_limits<std::uint32_t>::max()) return false;
        if (pos < text.size() && text[pos] != ' ' && text[pos] != '\n') return false;
        out.push_back(static_cast<std::uint32_t>(*pid));
    }
}

namespace {

std::string executable_name(std::optional<std::string>&& target, std::string&& comm) {
    // The kernel marks a binary deleted or replaced since it started (an
    // upgrade, a memfd) by this suffix; it is not part of the name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target && target->size() > kDeleted.size() &&
        std::string_view(*target).substr(target->size() - kDeleted.size()) == kDeleted) {
        target->resize(target->size() - kDeleted.size());
    }
    if (target) {
        std::size_t slash = target->rfind('/');
        std::string_view base =
            slash == std::string::npos ? std::string_view(*target) : std::string_view(*target).substr(slash + 1);
        if (!base.empty()) return std::string(base);
    }
    return std::move(comm);
}

// "<pid>/<file>", relative to the /proc handle, built without allocating.
class PidPath {
public:
    static constexpr std::size_t kMaxPidName = 20;
    explicit PidPath(std::string_view pid_name) : length_(pid_name.size()) {
        std::memcpy(text_, pid_name.data(), length_);
        text_[length_++] = '/';
    }
    const char* of(std::string_view file) {
        std::memcpy(text_ + length_, file.data(), file.size());
        text_[length_ + file.size()] = '\0';
        return text_;
    }
    // A process file failed for another reason than the process's absence:
    // named as the machine knows it, "/proc/<pid>/<file>".
    [[noreturn]] void fail(std::string_view file, int error) {
        std::string what = "/proc/";
        what += of(file);
        detail::throw_read_failure(what, error);
    }

private:
    // Room for "task/<tid>/children" after the id.
    char text_[kMaxPidName + 48];
    std::size_t length_;
};

int open_at(int dir_fd, const char* name) { return detail::openat_retrying(dir_fd, name, O_RDONLY | O_CLOEXEC); }

// Reads a small process file; its length, or -1 when the file is absent
// (the process ended, the file is not there or refused). Other failures throw.
// statm is one line, so a short read ending in its newline is all of it; io
// and status have many lines, and a /proc served through FUSE may cut a read
// after any of them, so those are read to the end.
long read_process_file(int proc_fd, PidPath& path, const char* file, char* buffer, std::size_t capacity,
                       detail::SmallRecord record = detail::SmallRecord::kOneLine) {
    detail::UniqueFd fd(open_at(proc_fd, path.of(file)));
    if (!fd.valid()) {
        if (detail::is_absence(errno)) return -1;
        path.fail(file, errno);
    }
    long got = detail::read_small(fd.get(), buffer, capacity, record);
    if (got < 0) {
        if (detail::is_absence(errno)) return -1;
        path.fail(file, errno);
    }
    return got;
}

// The executable's path; nothing when there is none to show (a kernel thread,
// an ended process, another user's process refusing it, a path longer than
// PATH_MAX, which any user can make by running a program from deep enough).
std::optional<std::string> read_exe_link(int proc_fd, PidPath& path) {
    std::optional<std::string> target = detail::read_link_at(proc_fd, path.of("exe"));
    if (!target && !detail::is_absence(errno) && errno != ENAMETOOLONG) path.fail("exe", errno);
    return target;
}

// What a walk down the tree needs of a process besides its sample.
struct WalkPart {
    enum class Children {
        listed,       // `children` holds them all
        unavailable,  // a children file is not there or refused (a kernel without them, hidepid)
        over_budget,  // more threads than `thread_allowance`
        unsettled,    // threads kept ending while their files were read
    };
    // In: how many threads' children files the walk can still afford.
    std::uint64_t thread_allowance = 0;
    // Out.
    Children state = Children::unavailable;
    std::vector<std::uint32_t> children;
    std::uint64_t threads_read = 0;
    // The threads were listed once: stat read after the reads must show the
    // same thread count, and a main thread still alive, to confirm them.
    bool listed_once = false;
    // Scratch, kept from one process to the next.
    std::string buffer;
    std::vector<std::uint32_t> threads;
    std::vector<std::uint32_t> threads_after;
    std::vector<std::uint32_t> listing;
    std::vector<std::uint32_t> listing_again;
};

// How many times a walk reads a list again (a children file, a process's
// threads) before it leaves that process to the scan.
constexpr int kWalkAttempts = 4;

enum class ChildrenFile { listed, absent, unsettled };

// Reads one children file, "<pid>/task/<tid>/children", and appends its ids.
// Absent when the file is not there, refused or not a list of ids; other
// failures throw. One read of the file can skip a child: the kernel finds
// each child from the one it showed before, and when that one has left the
// list meanwhile (it ended, or moved to another thread) it counts its way
// from the start of the list instead, one short. So a list that shows a
// child is read again until two reads agree: the read that skipped one still
// shows the child that left, which the next read does not. An empty read
// skipped nothing.
ChildrenFile read_children_file(int proc_fd, PidPath& path, std::string_view tid_name, WalkPart& walk) {
    char file[48] = "task/";
    std::memcpy(file + 5, tid_name.data(), tid_name.size());
    std::memcpy(file + 5 + tid_name.size(), "/children", 10);
    auto read_list = [&](std::vector<std::uint32_t>& ids) {
        ids.clear();
        // To its end: one read() returns at most a page of it.
        int error = detail::read_file_at_status(proc_fd, path.of(file), walk.buffer);
        if (error != 0) {
            if (detail::is_absence(error)) return false;
            path.fail(file, error);
        }
        return parse_children(walk.buffer, ids);
    };
    if (!read_list(walk.listing)) return ChildrenFile::absent;
    for (int attempt = 0; !walk.listing.empty(); ++attempt) {
        if (attempt == kWalkAttempts) return ChildrenFile::unsettled;
        if (!read_list(walk.listing_again)) return ChildrenFile::absent;
        if (walk.listing_again == walk.listing) break;
        walk.listing.swap(walk.listing_again);
    }
    walk.children.insert(walk.children.end(), walk.listing.begin(), walk.listing.end());
    return ChildrenFile::listed;
}

enum class ThreadListing { complete, ended };

// The ids of a process's threads, in the kernel's order (the main thread
// first, then by creation). The task directory is listed with getdents64
// itself: once the process is gone the kernel fails it with ENOENT, where
// readdir() would pass that off as the end.
ThreadListing list_threads(int proc_fd, PidPath& path, std::vector<std::uint32_t>& threads) {
    threads.clear();
    int fd = detail::openat_retrying(proc_fd, path.of("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (detail::is_absence(errno)) return ThreadListing::ended;
        path.fail("task", errno);
    }
    detail::UniqueFd task(fd);
    alignas(8) char entries[8192];
    for (;;) {
        long got = ::syscall(SYS_getdents64, task.get(), entries, sizeof entries);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (detail::is_absence(errno)) return ThreadListing::ended;
            path.fail("task", errno);
        }
        if (got == 0) return ThreadListing::complete;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            unsigned short length;
            std::memcpy(&length, entries + at + 16, sizeof length);
            std::string_view tid(entries + at + 19);
            at += length;
            if (tid.size() > PidPath::kMaxPidName) continue;
            // "." and ".." are no ids: 0.
            std::uint64_t id = detail::parse_u64_exact(tid).value_or(0);
            if (id != 0 && id <= std::numeric_limits<std::uint32_t>::max()) {
                threads.push_back(static_cast<std::uint32_t>(id));
            }
        }
    }
}

// The children files of every thread of a multi-threaded process. When a
// thread ends, the kernel hands its children to another thread of the
// process, the first one alive in creation order (the main thread while it
// lives), so a child can move from a file not yet read to one read already.
// The files are read newest thread first and the main thread last, which
// catches such a move to an older thread, and the threads are listed again
// after the reads: if a thread ended meanwhile, its children may have moved
// to a file read before, and a listing taken while a thread ends can leave
// out another thread, which the second listing then shows; either way the
// reads are taken again. False when the process ended.
//
// One listing can do instead, confirmed by stat read after the reads
// (`expected_threads`: stat's count before the listing, 0 for none): a
// listing cut short by a thread ending leaves out every thread after it,
// threads started since among them, so a listing as long as that count left
// out none that lived; and while the main thread lives, the children of a
// thread that ends move to it, read last.
bool read_thread_children(int proc_fd, PidPath& path, WalkPart& walk, std::uint64_t expected_threads = 0) {
    walk.listed_once = false;
    for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
        if (list_threads(proc_fd, path, walk.threads) == ThreadListing::ended) return false;
        if (walk.threads_read + walk.threads.size() > walk.thread_allowance) {
            walk.state = WalkPart::Children::over_budget;
            return true;
        }
        walk.children.clear();
        bool all_read = true;
        for (auto thread = walk.threads.rbegin(); thread != walk.threads.rend(); ++thread) {
            char tid[PidPath::kMaxPidName + 1];
            std::size_t length =
                static_cast<std::size_t>(std::snprintf(tid, sizeof tid, "%u", static_cast<unsigned>(*thread)));
            ChildrenFile read = read_children_file(proc_fd, path, std::string_view(tid, length), walk);
            if (read == ChildrenFile::unsettled) {
                walk.state = WalkPart::Children::unsettled;
                return true;
            }
            // A thread that ended since the listing has no file any more.
            if (read == ChildrenFile::absent) all_read = false;
        }
        walk.threads_read += walk.threads.size();
        if (attempt == 0 && all_read && expected_threads != 0 && walk.threads.size() == expected_threads) {
            walk.state = WalkPart::Children::listed;
            walk.listed_once = true;
            return true;
        }
        if (list_threads(proc_fd, path, walk.threads_after) == ThreadListing::ended) return false;
        std::sort(walk.threads_after.begin(), walk.threads_after.end());
        bool settled = walk.threads_after.size() == walk.threads.size() &&
                       std::all_of(walk.threads.begin(), walk.threads.end(), [&](std::uint32_t thread) {
                           return std::binary_search(walk.threads_after.begin(), walk.threads_after.end(), thread);
                       });
        if (!settled) continue;
        // Every thread outlived its read, so a missing file is missing for
        // another reason.
        walk.state = all_read ? WalkPart::Children::listed : WalkPart::Children::unavailable;
        return true;
    }
    walk.state = WalkPart::Children::unsettled;
    return true;
}

// One /proc/PID. Its stat file is opened first and read last: an open /proc
// file stays bound to the process it was opened for and fails to read once
// that process is gone, so a good read at the end shows that the id still
// named the same process while the other files were opened by path. This
// keeps a reused id from mixing two processes without the two system calls
// that a /proc/PID directory handle costs.
std::optional<ProcessSample> read_one(int proc_fd, std::string_view pid_name, std::uint32_t pid,
                                      const ProcessReadOptions& options, std::optional<std::uint64_t> boot_seconds,
                                      std::uint64_t ticks_per_second, std::uint64_t page_bytes,
                                      WalkPart* walk = nullptr) {
    PidPath path(pid_name);
    detail::UniqueFd stat_fd(open_at(proc_fd, path.of("stat")));
    if (!stat_fd.valid()) {
        // Gone between listing and opening: the process ended, which is normal.
        if (detail::is_absence(errno)) return std::nullopt;
        path.fail("stat", errno);
    }

    ProcessSample sample;
    sample.pid = pid;
    char buffer[2048];
    // Nothing when the process ended (reads fail with ESRCH once it is
    // gone) or the text is no process's stat.
    auto read_stat = [&]() -> std::optional<StatFields> {
        long got = detail::read_small(stat_fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (detail::is_absence(errno)) return std::nullopt;
            path.fail("stat", errno);
        }
        return parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
    };
    // A walk needs the thread count before it reads the children files: it
    // reads stat first, and again at the end only to show the process lived.
    std::optional<StatFields> stat;
    if (walk != nullptr) {
        stat = read_stat();
        if (!stat) return std::nullopt;
    }
    std::optional<std::string> exe;
    if (options.names_and_memory) {
        // statm: (1) size (2) resident, in pages.
        bool has_address_space = true;
        long got = read_process_file(proc_fd, path, "statm", buffer, sizeof buffer);
        if (got > 0) {
            StatmFields statm = parse_statm(std::string_view(buffer, static_cast<std::size_t>(got)), page_bytes);
            if (statm.resident_bytes) sample.resident_bytes = *statm.resident_bytes;
            // No address space (size 0: a kernel thread, or a process being
            // reaped) means no executable link either: skip the lookup.
            if (statm.size_pages == std::optional<std::uint64_t>(0)) has_address_space = false;
        }
        if (has_address_space) exe = read_exe_link(proc_fd, path);
    }

    if (options.disk_counters) {
        // Other users' processes refuse this file (EACCES): their counters
        // stay unknown.
        long got = read_process_file(proc_fd, path, "io", buffer, sizeof buffer, detail::SmallRecord::kLines);
        if (got > 0) {
            IoCounters io = parse_io(std::string_view(buffer, static_cast<std::size_t>(got)));
            sample.read_bytes = io.read_bytes;
            sample.written_bytes = io.write_bytes;
        }
    }

    if (walk != nullptr) {
        // Read before the last read of stat, which shows they were the
        // children of this process. A process with one thread lists all its
        // children in that thread's file: a child on the file of a thread
        // that ends moves to another thread, and there was none when stat
        // was read; a thread started since has only children started since.
        walk->threads_read = 0;
        walk->children.clear();
        walk->listed_once = false;
        if (stat->num_threads > 1 || stat->state == 'Z') {
            // A main thread that ended hands children to other threads: two listings.
            const std::uint64_t expected = stat->state == 'Z' ? 0 : stat->num_threads;
            if (!read_thread_children(proc_fd, path, *walk, expected)) return std::nullopt;
        } else {
            switch (read_children_file(proc_fd, path, pid_name, *walk)) {
                case ChildrenFile::listed: walk->state = WalkPart::Children::listed; break;
                case ChildrenFile::absent: walk->state = WalkPart::Children::unavailable; break;
                case ChildrenFile::unsettled: walk->state = WalkPart::Children::unsettled; break;
            }
        }
        for (;;) {
            long got;
            do {
                got = ::pread(stat_fd.get(), buffer, sizeof buffer, 0);
            } while (got < 0 && errno == EINTR);
            if (got < 0 && !detail::is_absence(errno)) path.fail("stat", errno);
            if (got <= 0) return std::nullopt;
            if (!walk->listed_once) break;
            std::optional<StatFields> after = parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
            if (after && after->num_threads == stat->num_threads && after->state != 'Z') break;
            // The threads changed under the one listing: list them twice.
            if (!read_thread_children(proc_fd, path, *walk)) return std::nullopt;
        }
    } else {
        stat = read_stat();
        if (!stat) return std::nullopt;
    }

    sample.parent_pid = stat->ppid;
    sample.start_key = stat->starttime_ticks;
    if (options.names_and_memory) {
        sample.name = executable_name(std::move(exe), std::move(stat->comm));
        if (boot_seconds && ticks_per_second != 0) {
            sample.start_time_seconds = *boot_seconds + stat->starttime_ticks / ticks_per_second;
        }
    }
    if (ticks_per_second != 0) {
        std::uint64_t ticks = stat->utime_ticks + stat->stime_ticks;
        sample.cpu_time_ns =
            ticks / ticks_per_second * 1000000000ull + ticks % ticks_per_second * 1000000000ull / ticks_per_second;
    }
    return sample;
}

// The boot time that start times count from (the host's); it only serves the
// start times. A boot before 1970 (a time namespace) wraps, and so does the
// sum that gives a start time.
std::optional<std::uint64_t> read_boot_seconds(const std::string& root, const ProcessReadOptions& options) {
    if (!options.names_and_memory) return std::nullopt;
    // This machine's from its clocks; a tree of files from its /proc/stat.
    return static_cast<std::uint64_t>(root.empty() ? machine_boot_time_seconds() : read_boot_time_at(root));
}

// <root>/proc as a directory stream; a /proc that cannot be opened is a fault.
detail::UniqueDir open_proc(const std::string& root) {
    detail::UniqueDir dir = detail::open_dir(root + "/proc");
    if (!dir) detail::throw_read_failure("/proc", errno);
    return dir;
}

}  // namespace

std::vector<ProcessSample> read_process_samples_at(const std::string& root, const ProcessReadOptions& options,
                                                   std::uint64_t ticks_per_second, std::uint64_t page_bytes) {
    detail::UniqueDir dir = open_proc(root);
    const std::optional<std::uint64_t> boot_seconds = read_boot_seconds(root, options);
    std::vector<ProcessSample> samples;
    const int proc_fd = ::dirfd(dir.get());
    // A table cut short by a listing that fails part-way must not pass for
    // the whole.
    int error = 0;
    while (dirent* item = detail::next_entry(dir.get(), error)) {
        std::string_view name(item->d_name);
        if (name.size() > PidPath::kMaxPidName) continue;
        std::optional<std::uint64_t> pid = detail::parse_u64_exact(name);
        if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) continue;
        std::optional<ProcessSample> sample = read_one(proc_fd, name, static_cast<std::uint32_t>(*pid), options,
                                                       boot_seconds, ticks_per_second, page_bytes);
        if (sample) samples.push_back(std::move(*sample));
    }
    if (error != 0) detail::throw_read_failure("/proc", error);
    return samples;
}

CounterReading read_disk_counters_at(const std::string& root, const CounterReading* previous, std::uint64_t now_ticks) {
    detail::UniqueDir dir = open_proc(root);
    CounterReading reading;
    reading.began_ticks = now_ticks;
    const int proc_fd = ::dirfd(dir.get());
    ProcessReadOptions counters_only;
    counters_only.disk_counters = true;
    counters_only.names_and_memory = false;
    char buffer[2048];
    int error = 0;
    while (dirent* item = detail::next_entry(dir.get(), error)) {
        std::string_view name(item->d_name);
        if (name.size() > PidPath::kMaxPidName) continue;
        std::optional<std::uint64_t> id = detail::parse_u64_exact(name);
        if (!id || *id > std::numeric_limits<std::uint32_t>::max()) continue;
        const auto pid = static_cast<std::uint32_t>(*id);
        const ProcessSample* before = nullptr;
        if (previous != nullptr) {
            auto found = std::lower_bound(previous->samples.begin(), previous->samples.end(), pid,
                                          [](const ProcessSample& s, std::uint32_t p) { return s.pid < p; });
            if (found != previous->samples.end() && found->pid == pid) before = &*found;
        }
        if (before != nullptr && before->start_key != item->d_ino) {
            // Another directory under an id seen before: stat, read around the
            // counters as the scan reads it, tells which process this is.
            std::optional<ProcessSample> sample = read_one(proc_fd, name, pid, counters_only, std::nullopt, 0, 0);
            if (!sample) continue;
            sample->start_key = sample->start_key < previous->began_ticks ? before->start_key : item->d_ino;
            reading.samples.push_back(std::move(*sample));
            continue;
        }
        ProcessSample sample;
        sample.pid = pid;
        sample.start_key = item->d_ino;
        PidPath path(name);
        detail::UniqueFd fd(open_at(proc_fd, path.of("io")));
        long got = fd.valid() ? detail::read_small(fd.get(), buffer, sizeof buffer, detail::SmallRecord::kLines) : -1;
        if (got < 0) {
            // Gone (or a kernel without the file, where every process's
            // counters are unknown, which adds nothing either way).
            if (errno == ENOENT || errno == ESRCH || errno == ENOTDIR) continue;
            // Another user's process refuses it: its counters stay unknown.
            if (!detail::is_absence(errno)) path.fail("io", errno);
        } else {
            IoCounters io = parse_io(std::string_view(buffer, static_cast<std::size_t>(got)));
            sample.read_bytes = io.read_bytes;
            sample.written_bytes = io.write_bytes;
        }
        reading.samples.push_back(std::move(sample));
    }
    if (error != 0) detail::throw_read_failure("/proc", error);
    auto by_id = [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; };
    if (!std::is_sorted(reading.samples.begin(), reading.samples.end(), by_id)) {
        std::stable_sort(reading.samples.begin(), reading.samples.end(), by_id);
    }
    return reading;
}

WalkBudget walk_budget(std::uint64_t process_count) {
    // Measured here: a process's reads (stat, statm, exe) cost about 22 us,
    // one children file about 7 us, so a walked process costs 1.33 scanned
    // ones and each further thread a third of one. The scan costs 100 per
    // process. Giving up once the walk has seen more than a quarter of the
    // scan's cost bounds an abandoned walk to about a third of a scan; below
    // 64 processes the walk always goes on, as a scan costs little more.
    WalkBudget budget;
    budget.per_process = 133;
    budget.per_thread = 33;
    budget.limit = process_count * 100 / 4 + 64 * 100;
    return budget;
}

namespace {

// True when `pid` is a process (a thread group's leader), not another thread
// of one: /proc answers for every thread id but lists only processes.
bool is_process(int proc_fd, std::string_view pid_name, std::uint32_t pid) {
    PidPath path(pid_name);
    char buffer[4096];
    long got = read_process_file(proc_fd, path, "status", buffer, sizeof buffer, detail::SmallRecord::kLines);
    if (got <= 0) return false;
    std::optional<std::uint64_t> tgid;
    detail::for_each_line(std::string_view(buffer, static_cast<std::size_t>(got)), [&](std::string_view line) {
        if (detail::starts_with(line, "Tgid:")) tgid = detail::parse_u64_exact(detail::trim(line.substr(5)));
    });
    return tgid == std::optional<std::uint64_t>(pid);
}

}  // namespace

std::optional<std::vector<ProcessSample>> read_process_subtree_at(const std::string& root, std::uint32_t pid,
                                                                  bool known_process, const ProcessReadOptions& options,
                                                                  std::uint64_t ticks_per_second,
                                                                  std::uint64_t page_bytes, WalkBudget budget) {
    detail::UniqueFd proc(detail::open_retrying((root + "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) detail::throw_read_failure("/proc", errno);
    const std::optional<std::uint64_t> boot_seconds = read_boot_seconds(root, options);

    std::vector<ProcessSample> samples;
    char root_name[PidPath::kMaxPidName + 1];
    std::size_t root_length =
        static_cast<std::size_t>(std::snprintf(root_name, sizeof root_name, "%u", static_cast<unsigned>(pid)));
    // Not in the table, as the scan would find: an empty subtree.
    if (!known_process && !is_process(proc.get(), std::string_view(root_name, root_length), pid)) return samples;

    constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    struct Pending {
        std::uint32_t pid;
        std::size_t parent;  // index in samples
    };
    std::vector<Pending> pending{{pid, kNoParent}};
    // Ids already met: a child listed twice (in two threads' files while it
    // moved between them) is read once.
    std::unordered_set<std::uint32_t> seen{pid};
    std::uint64_t cost = budget.per_process;
    WalkPart walk;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const std::size_t pending_before = pending.size();
        char name[PidPath::kMaxPidName + 1];
        std::size_t length =
            static_cast<std::size_t>(std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(next.pid)));
        std::string_view pid_name(name, length);
        walk.thread_allowance = budget.per_thread == 0
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : (budget.limit - std::min(cost, budget.limit)) / budget.per_thread;
        std::optional<ProcessSample> sample =
            read_one(proc.get(), pid_name, next.pid, options, boot_seconds, ticks_per_second, page_bytes, &walk);
        // Ended since its parent listed it: left out, as in the scan.
        if (!sample) continue;
        if (next.parent != kNoParent) {
            const ProcessSample& parent = samples[next.parent];
            // The id was taken by another process after the parent listed it.
            if (sample->parent_pid != parent.pid || sample->start_key < parent.start_key) continue;
        }
        if (walk.state != WalkPart::Children::listed) return std::nullopt;
        // A process with one thread costs its reads; one with more, each
        // thread's file besides (each time it is read).
        cost += walk.threads_read * budget.per_thread;
        if (cost > budget.limit) return std::nullopt;
        const std::size_t index = samples.size();
        samples.push_back(std::move(*sample));
        for (std::uint32_t child : walk.children) {
            if (seen.insert(child).second) pending.push_back({child, index});
        }
        // Each listed process is charged before it is read, so that a wide
        // tree gives up before reading what it already knows is too much.
        cost += static_cast<std::uint64_t>(pending.size() - pending_before) * budget.per_process;
        if (cost > budget.limit) return std::nullopt;
    }
    // The order the scan lists them in.
    std::sort(samples.begin(), samples.end(),
              [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; });
    return samples;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::vector<ProcessSample> read_process_samples(const std::string& root, const ProcessReadOptions& options) {
    long ticks = ::sysconf(_SC_CLK_TCK);
    long page = ::sysconf(_SC_PAGESIZE);
    return linux_source::read_process_samples_at(root, options, ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0,
                                                 page > 0 ? static_cast<std::uint64_t>(page) : 4096);
}

std::pair<std::vector<ProcessSample>, std::vector<ProcessSample>> read_disk_counter_pair(const std::string& root) {
    long ticks = ::sysconf(_SC_CLK_TCK);
    // The boot clock in stat's ticks, rounded down as stat's start times are.
    auto now_ticks = [ticks]() -> std::uint64_t {
        timespec now{};
        if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
        return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(ticks) +
               static_cast<std::uint64_t>(now.tv_nsec) * static_cast<std::uint64_t>(ticks) / 1000000000u;
    };
    linux_source::CounterReading first = linux_source::read_disk_counters_at(root, nullptr, now_ticks());
    linux_source::CounterReading second = linux_source::read_disk_counters_at(root, &first, now_ticks());
    return {std::move(first.samples), std::move(second.samples)};
}

std::optional<std::vector<ProcessSample>> read_process_subtree(const std::string& root, std::uint32_t pid,
                                                               bool known_process, const ProcessReadOptions& options) {
    long ticks = ::sysconf(_SC_CLK_TCK);
    long page = ::sysconf(_SC_PAGESIZE);
    // /proc's link count is the machine's process count plus its own few
    // links: what a scan would read, at one cost unit per process.
    struct stat proc_stat {};
    if (::stat((root + "/proc").c_str(), &proc_stat) != 0) return std::nullopt;
    linux_source::WalkBudget budget = linux_source::walk_budget(static_cast<std::uint64_t>(proc_stat.st_nlink));
    return linux_source::read_process_subtree_at(root, pid, known_process, options,
                                                 ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0,
                                                 page > 0 ? static_cast<std::uint64_t>(page) : 4096, budget);
}

std::optional<std::uint32_t> calling_process_id(const std::string& root) {
    // /proc/self links to the caller's id in the PID namespace of whoever
    // mounted that /proc.
    std::optional<std::string> target = detail::read_link(root + "/proc/self");
    if (!target) return std::nullopt;
    std::optional<std::uint64_t> pid = detail::parse_u64_exact(*target);
    if (!pid || *pid == 0 || *pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace system_info_core::platform
