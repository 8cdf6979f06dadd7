#include "linux/process_linux.hpp"

#include "linux/host_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>

#include "common/directory.hpp"
#include "common/file.hpp"
#include "common/text.hpp"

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
    // (16) cutime (17) cstime (18) priority (19) nice (20) num_threads (21) itrealvalue
    if (!skip_fields(text, pos, 6)) return std::nullopt;
    // (22) starttime
    auto start = next_u64(text, pos);
    if (!start) return std::nullopt;
    fields.utime_ticks = *utime;
    fields.stime_ticks = *stime;
    fields.starttime_ticks = *start;
    return fields;
}

std::optional<std::uint64_t> parse_statm_resident_bytes(std::string_view text, std::uint64_t page_bytes) {
    // (1) size (2) resident
    std::size_t pos = 0;
    auto size = detail::parse_u64_at(text, pos);
    auto resident = size ? detail::parse_u64_at(text, pos) : std::nullopt;
    if (!resident || (page_bytes != 0 && *resident > std::numeric_limits<std::uint64_t>::max() / page_bytes)) {
        return std::nullopt;
    }
    return *resident * page_bytes;
}

IoCounters parse_io(std::string_view text) {
    IoCounters counters;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = nullptr;
        if (key == "read_bytes") slot = &counters.read_bytes;
        else if (key == "write_bytes") slot = &counters.write_bytes;
        if (slot == nullptr) return;
        *slot = detail::parse_u64_exact(detail::trim(line.substr(colon + 1)));
    });
    return counters;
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
        std::string_view base = slash == std::string::npos ? std::string_view(*target)
                                                           : std::string_view(*target).substr(slash + 1);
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

private:
    char text_[kMaxPidName + 16];
    std::size_t length_;
};

// One /proc/PID. Its stat file is opened first and read last: an open /proc
// file stays bound to the process it was opened for and fails to read once
// that process is gone, so a good read at the end shows that the id still
// named the same process while the other files were opened by path. This
// keeps a reused id from mixing two processes without the two system calls
// that a /proc/PID directory handle costs.
std::optional<ProcessSample> read_one(int proc_fd, std::string_view pid_name, std::uint32_t pid,
                                      const ProcessReadOptions& options, std::optional<std::uint64_t> boot_seconds,
                                      std::uint64_t ticks_per_second, std::uint64_t page_bytes) {
    PidPath path(pid_name);
    detail::UniqueFd stat_fd(::openat(proc_fd, path.of("stat"), O_RDONLY | O_CLOEXEC));
    // Gone between listing and opening: the process ended, which is normal.
    if (!stat_fd.valid()) return std::nullopt;

    ProcessSample sample;
    sample.pid = pid;
    char buffer[2048];
    std::optional<std::string> exe;
    if (options.names_and_memory) {
        // statm: (1) size (2) resident, in pages.
        bool has_address_space = true;
        long got = detail::read_small_at(proc_fd, path.of("statm"), buffer, sizeof buffer);
        if (got > 0) {
            std::string_view statm(buffer, static_cast<std::size_t>(got));
            if (auto resident = parse_statm_resident_bytes(statm, page_bytes)) sample.resident_bytes = *resident;
            // No address space (size 0: a kernel thread, or a process being
            // reaped) means no executable link either: skip the lookup.
            std::size_t pos = 0;
            if (detail::parse_u64_at(statm, pos) == std::optional<std::uint64_t>(0)) has_address_space = false;
        }
        if (has_address_space) exe = detail::read_link_at(proc_fd, path.of("exe"));
    }

    if (options.disk_counters) {
        // Other users' processes refuse this file (EACCES): their counters
        // stay unknown.
        long got = detail::read_small_at(proc_fd, path.of("io"), buffer, sizeof buffer);
        if (got > 0) {
            IoCounters io = parse_io(std::string_view(buffer, static_cast<std::size_t>(got)));
            sample.read_bytes = io.read_bytes;
            sample.written_bytes = io.write_bytes;
        }
    }

    long got = detail::read_small(stat_fd.get(), buffer, sizeof buffer);
    // Ended after the open (reads fail with ESRCH) or not a process.
    if (got <= 0) return std::nullopt;
    std::optional<StatFields> stat = parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!stat) return std::nullopt;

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
        sample.cpu_time_ns = ticks / ticks_per_second * 1000000000ull +
                             ticks % ticks_per_second * 1000000000ull / ticks_per_second;
    }
    return sample;
}

}  // namespace

std::vector<ProcessSample> read_process_samples_at(const std::string& root, const ProcessReadOptions& options,
                                                   std::uint64_t ticks_per_second, std::uint64_t page_bytes) {
    std::vector<ProcessSample> samples;
    std::string proc_stat;
    std::optional<std::uint64_t> boot_seconds;
    // The boot time only serves the start times.
    if (options.names_and_memory && detail::read_file(root + "/proc/stat", proc_stat)) {
        if (auto boot = parse_boot_time(proc_stat)) boot_seconds = static_cast<std::uint64_t>(*boot);
    }

    int proc_fd = ::open((root + "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return samples;
    // fdopendir owns proc_fd from here on.
    detail::UniqueDir dir(::fdopendir(proc_fd));
    if (!dir) {
        ::close(proc_fd);
        return samples;
    }
    while (dirent* item = ::readdir(dir.get())) {
        std::string_view name(item->d_name);
        if (name.size() > PidPath::kMaxPidName) continue;
        std::optional<std::uint64_t> pid = detail::parse_u64_exact(name);
        if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) continue;
        std::optional<ProcessSample> sample = read_one(::dirfd(dir.get()), name,
                                                       static_cast<std::uint32_t>(*pid), options, boot_seconds,
                                                       ticks_per_second, page_bytes);
        if (sample) samples.push_back(std::move(*sample));
    }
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

}  // namespace system_info_core::platform
