// Small POSIX file helpers for reading kernel text (/proc, /sys).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace system_info_core::detail {

// Faults against absences. A figure the machine does not have (a file that is
// not there, a process that ended, one file access refuses, a path that is
// no regular file) keeps its absent form; anything else the system failed to
// give (EMFILE, ENFILE, ENOMEM, EIO, a file over its bound) is a fault and
// must be thrown, never reported as a figure of 0.
bool is_absence(int error);

// The errors the helpers below give for a path that is no regular file:
// ENXIO for a FIFO, a device or a socket (what open() itself gives for a
// socket), an absence everywhere; EISDIR for a directory, which stays a fault
// where a kernel file should be (a /proc that is not what it seems). A
// configuration file (os-release, /etc/timezone, pci.ids) that is either
// counts as absent: a container image can ship anything there.
bool is_not_regular_file(int error);

// Bounds on the bytes read of one file, above anything its real form holds:
// more is a fault (EFBIG), so that a file without end (/dev/zero bound over
// it, a runaway FUSE server) cannot take the call's memory or time. The
// default is for the kernel's tables (/proc/self/mountinfo with 100,000
// mounts is about 15 MiB); a sysfs or device-tree attribute holds at most a
// page (64 KiB pages on some arm64 kernels). Bounds count bytes read, not
// st_size, which /proc gives as 0.
constexpr std::size_t kMaxKernelTableBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxAttributeBytes = std::size_t{64} << 10;

// Opens `name` (relative to `dir_fd`; AT_FDCWD: a full path) for reading
// without blocking in open() (a FIFO with no writer, a device), then keeps
// it only when it is a regular file. O_NONBLOCK stays set (clearing it costs
// a call per file, and a regular file's reads do not heed it); the readers
// below wait as usual all the same, through retry_blocking. `flags` adds
// O_NOFOLLOW or the like. -1 with errno set on failure (is_not_regular_file
// for anything but a regular file).
int open_regular_at(int dir_fd, const char* name, int flags = 0);

// After a read of `fd` failed: true when it failed with EAGAIN for the
// O_NONBLOCK of open_regular_at (a FUSE server may refuse a read that would
// wait) and the flag is now cleared, so the read is to be made again, once;
// false for any other failure, errno kept.
bool retry_blocking(int fd);

// While one lives on a thread, the files under `root` that thread opens by
// full path through open_regular_at (and so through every reader below) are
// opened relative to their directory once two of them have been asked in a
// row: one walk of the directory's path, not one per file (a sysfs device's
// attributes are many files in one directory, behind links). The directory
// stays as it was found while the scope lives; the outermost scope (whose
// root holds) closes it. For a bounded run of reads, such as one collector's.
class DirectoryReuse {
public:
    explicit DirectoryReuse(const std::string& root);
    ~DirectoryReuse();
    DirectoryReuse(const DirectoryReuse&) = delete;
    DirectoryReuse& operator=(const DirectoryReuse&) = delete;
};

// Throws CollectionError "Failed to read <what>: <strerror(error)>".
[[noreturn]] void throw_read_failure(std::string_view what, int error);

// open() and openat() retried while a signal interrupts them (a FUSE-served
// /proc can be slow enough for that); -1 with errno set on failure.
int open_retrying(const char* path, int flags);
int openat_retrying(int dir_fd, const char* name, int flags);

// Reads a whole regular file (open_regular_at) of at most `max_bytes`; 0 on
// success, else the errno of the failing open or read, EFBIG for a longer
// file (the text read so far is left in `out`).
int read_file_status(const std::string& path, std::string& out, std::size_t max_bytes = kMaxKernelTableBytes);

// The same, relative to an open directory (AT_FDCWD: a full path).
int read_file_at_status(int dir_fd, const char* name, std::string& out,
                        std::size_t max_bytes = kMaxKernelTableBytes);

// Reads `root` + `path`, a file that must exist (/proc/meminfo, /proc/stat):
// any failure, absence included, throws through throw_read_failure naming
// `path` as the machine knows it (without the test root).
std::string read_required_file(const std::string& root, const char* path,
                               std::size_t max_bytes = kMaxKernelTableBytes);

// Reads `root` + `path`, a file the machine may not have: false when it is
// absent (is_absence), true with its text, and a fault throws naming `path`.
bool read_optional_file(const std::string& root, const std::string& path, std::string& out,
                        std::size_t max_bytes = kMaxKernelTableBytes);

// Reads a whole file into `out`. One read() of a /proc file returns at most a
// page, so this reads until end of file. Returns false when it cannot be opened
// or read, or is over `max_bytes`.
bool read_file(const std::string& path, std::string& out, std::size_t max_bytes = kMaxKernelTableBytes);

// The same, but stops early once `enough(text read so far)` returns true, for
// long generated files whose head holds all that is needed. It is asked after
// each read and may keep state to look only at what is new. Returns 0 or the
// errno of the failing call.
int read_file_until_status(const std::string& path, std::string& out,
                           const std::function<bool(std::string_view)>& enough);

// How far a short read() of a small file can be trusted.
enum class SmallRecord {
    // One line ending in a newline (/proc/PID/stat, statm, a sysfs
    // attribute): the kernel formats such a file whole at the first read
    // (seq_file single_open, sysfs show) and hands it over in one read()
    // that is large enough, so a short read ending in a newline is the end
    // and saves the read() that would only return 0. A short read that ends
    // mid-line (a FUSE server such as lxcfs or gVisor cutting reads short)
    // is read on.
    kOneLine,
    // Several lines that must all be had: read until end of file.
    kLines,
};

// Reads at most `capacity` bytes of a small kernel text file (/proc, sysfs),
// a regular file (open_regular_at) relative to `dir_fd`, into a caller's buffer; returns the length read, or -1
// with errno set. For hot paths that must not allocate.
long read_small_at(int dir_fd, const char* name, char* buffer, std::size_t capacity,
                   SmallRecord record = SmallRecord::kOneLine);

// The same from an already open descriptor, from its current offset.
long read_small(int fd, char* buffer, std::size_t capacity, SmallRecord record = SmallRecord::kOneLine);

// Parses a small one-line kernel file (a number, a short word) read into a
// stack buffer; a file that fills the buffer is read whole, so that it is
// judged whole. Nothing when it cannot be read; then `*error` (when given)
// holds the errno of the failing call, else 0. `path` is relative to `dir_fd`
// (AT_FDCWD: a full path).
template <class Parse>
auto parse_small_file_at(int dir_fd, const char* path, Parse&& parse, int* error = nullptr)
    -> decltype(parse(std::string_view())) {
    if (error != nullptr) *error = 0;
    char buffer[64];
    long got = read_small_at(dir_fd, path, buffer, sizeof buffer);
    if (got < 0) {
        if (error != nullptr) *error = errno;
        return std::nullopt;
    }
    if (static_cast<std::size_t>(got) < sizeof buffer) {
        return parse(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    std::string whole;
    int status = read_file_at_status(dir_fd, path, whole, kMaxAttributeBytes);
    if (status != 0) {
        if (error != nullptr) *error = status;
        return std::nullopt;
    }
    return parse(std::string_view(whole));
}

// A sysfs-style file holding one unsigned decimal number (trailing newline
// allowed). Nothing when unreadable or not a number.
std::optional<std::uint64_t> read_u64_file(const std::string& path);

// The target of a symbolic link; nothing with errno set when it cannot be
// read (ENAMETOOLONG for a target of 4 KiB or more).
std::optional<std::string> read_link(const std::string& path);

// The target of a symbolic link relative to `dir_fd`.
std::optional<std::string> read_link_at(int dir_fd, const char* name);

// RAII owner of a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

}  // namespace system_info_core::detail
