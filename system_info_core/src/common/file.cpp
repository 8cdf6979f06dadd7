/*
 * Reads whole files, small files and symbolic link targets, mostly for kernel text files. The
 * path-based and directory-relative readers open a close-on-exec descriptor, hand it to a UniqueFd
 * that closes it on every return, and pass it to one of two loops: read_all grows a string,
 * read_small fills the caller's buffer. Failures come back as false, -1, nothing or an errno
 * value; only throw_read_failure, which read_required_file uses, turns one into an exception.
 */
#include "common/file.hpp"

#include "common/sysfs_number.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/text.hpp"
#include "system_info_core/date_time.hpp"

namespace system_info_core::detail {

// Tells errors that mean the item is not there for this caller (missing, process gone, no
// permission) from real read failures such as EIO.
bool is_absence(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ESRCH:
        case EACCES:
        case EPERM:
            return true;
        default:
            return false;
    }
}

void throw_read_failure(std::string_view what, int error) {
    std::string message = "Failed to read ";
    message.append(what);
    message += ": ";
    message += std::strerror(error);
    throw CollectionError(message);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak; the self-check keeps a
        // self-move from closing the one being kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// `enough` sees all the text so far after each chunk, not just the new bytes, and ends the read
// early by returning true. On failure `out` may hold a partial text and errno is that of read().
bool read_all(int fd, std::string& out, const std::function<bool(std::string_view)>* enough = nullptr) {
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (enough != nullptr && (*enough)(out)) return true;
    }
}

}  // namespace

bool read_file(const std::string& path, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && read_all(fd.get(), out);
}

int read_file_status(const std::string& path, std::string& out) {
    out.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    UniqueFd owner(fd);
    // The result is worked out before `owner` closes the descriptor, so close() cannot change the
    // errno reported. EIO stands in for a zero errno, since 0 means success.
    if (!read_all(fd, out)) return errno != 0 ? errno : EIO;
    return 0;
}

std::string read_required_file(const std::string& root, const char* path) {
    std::string text;
    int error = read_file_status(root + path, text);
    if (error != 0) throw_read_failure(path, error);
    return text;
}

bool read_file_until(const std::string& path, std::string& out,
                     const std::function<bool(std::string_view)>& enough) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && read_all(fd.get(), out, &enough);
}

bool read_file_at(int dir_fd, const char* name, std::string& out) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    return fd.valid() && read_all(fd.get(), out);
}

long read_small_at(int dir_fd, const char* name, char* buffer, std::size_t capacity) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    return read_small(fd.get(), buffer, capacity);
}

// Returns the byte count and writes no terminating zero. A result equal to `capacity` may mean
// that the text was cut.
long read_small(int fd, char* buffer, std::size_t capacity) {
    std::size_t used = 0;
    while (used < capacity) {
        ssize_t n = ::read(fd, buffer + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        used += static_cast<std::size_t>(n);
        // A kernel text file hands over all it has in one read when the
        // buffer is large enough, so a short read is its end: this saves the
        // second read() that would only return 0, once per process and file.
        if (n == 0 || used < capacity) break;
    }
    return static_cast<long>(used);
}

std::optional<std::uint64_t> read_u64_file(const std::string& path) {
    return parse_small_file_at(AT_FDCWD, path.c_str(), [](std::string_view text) { return parse_sysfs_u64(text); });
}

// Only line ends at the end of the text are dropped; an empty file gives an empty string, not
// nothing.
std::optional<std::string> read_line_file(const std::string& path) {
    std::string text;
    if (!read_file(path, text)) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

namespace {

std::optional<std::string> link_target(int dir_fd, const char* name) {
    char buffer[4096];
    ssize_t n = ::readlinkat(dir_fd, name, buffer, sizeof buffer);
    // readlinkat() cuts a long target without an error, so a full buffer counts as failure: 4095
    // bytes is the longest target accepted.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> read_link(const std::string& path) {
    return link_target(AT_FDCWD, path.c_str());
}

std::optional<std::string> read_link_at(int dir_fd, const char* name) {
    return link_target(dir_fd, name);
}

}  // namespace system_info_core::detail
