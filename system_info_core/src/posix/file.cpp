#include "posix/file.hpp"

#include "common/sysfs_number.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::detail {

bool is_absence(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ESRCH:
        case EACCES:
        case EPERM: return true;
        case ENXIO: return true;
        default: return false;
    }
}

bool is_not_regular_file(int error) { return error == ENXIO || error == EISDIR; }

void throw_read_failure(std::string_view what, int error) {
    std::string message = "Failed to read ";
    message.append(what);
    message += ": ";
    message += std::strerror(error);
    throw CollectionError(message);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int open_retrying(const char* path, int flags) { return openat_retrying(AT_FDCWD, path, flags); }

int openat_retrying(int dir_fd, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir_fd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int open_regular_at(int dir_fd, const char* name, int flags) {
    UniqueFd fd(openat_retrying(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags));
    if (!fd.valid()) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    // Reads wait as usual: a FUSE server is told of the flag and may refuse
    // a read that would wait.
    if (::fcntl(fd.get(), F_SETFL, 0) != 0) return -1;
    return fd.release();
}

namespace {

// 0 at end of file, EFBIG past `max_bytes`, else the errno of the failing read.
int read_all(int fd, std::string& out, std::size_t max_bytes,
             const std::function<bool(std::string_view)>* enough = nullptr) {
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) return EFBIG;
        if (enough != nullptr && (*enough)(out)) return 0;
    }
}

int read_whole_at(int dir_fd, const char* name, std::string& out, std::size_t max_bytes,
                  const std::function<bool(std::string_view)>* enough = nullptr) {
    out.clear();
    int fd = open_regular_at(dir_fd, name);
    if (fd < 0) return errno;
    UniqueFd owner(fd);
    return read_all(fd, out, max_bytes, enough);
}

}  // namespace

bool read_file(const std::string& path, std::string& out, std::size_t max_bytes) {
    return read_whole_at(AT_FDCWD, path.c_str(), out, max_bytes) == 0;
}

int read_file_status(const std::string& path, std::string& out, std::size_t max_bytes) {
    return read_whole_at(AT_FDCWD, path.c_str(), out, max_bytes);
}

int read_file_at_status(int dir_fd, const char* name, std::string& out, std::size_t max_bytes) {
    return read_whole_at(dir_fd, name, out, max_bytes);
}

std::string read_required_file(const std::string& root, const char* path, std::size_t max_bytes) {
    std::string text;
    int error = read_file_status(root + path, text, max_bytes);
    if (error != 0) throw_read_failure(path, error);
    return text;
}

bool read_optional_file(const std::string& root, const std::string& path, std::string& out,
                        std::size_t max_bytes) {
    int error = read_file_status(root + path, out, max_bytes);
    if (error == 0) return true;
    if (is_absence(error)) return false;
    throw_read_failure(path, error);
}

int read_file_until_status(const std::string& path, std::string& out,
                           const std::function<bool(std::string_view)>& enough) {
    return read_whole_at(AT_FDCWD, path.c_str(), out, kMaxKernelTableBytes, &enough);
}

long read_small_at(int dir_fd, const char* name, char* buffer, std::size_t capacity, SmallRecord record) {
    UniqueFd fd(open_regular_at(dir_fd, name));
    if (!fd.valid()) return -1;
    return read_small(fd.get(), buffer, capacity, record);
}

long read_small(int fd, char* buffer, std::size_t capacity, SmallRecord record) {
    std::size_t used = 0;
    while (used < capacity) {
        ssize_t n = ::read(fd, buffer + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        // See SmallRecord: only a one-line record that came whole may end
        // without the read() that returns 0.
        if (record == SmallRecord::kOneLine && used < capacity && buffer[used - 1] == '\n') break;
    }
    return static_cast<long>(used);
}

std::optional<std::uint64_t> read_u64_file(const std::string& path) {
    return parse_small_file_at(AT_FDCWD, path.c_str(), [](std::string_view text) { return parse_sysfs_u64(text); });
}

namespace {

std::optional<std::string> link_target(int dir_fd, const char* name) {
    char buffer[4096];
    ssize_t n;
    do {
        n = ::readlinkat(dir_fd, name, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> read_link(const std::string& path) { return link_target(AT_FDCWD, path.c_str()); }

std::optional<std::string> read_link_at(int dir_fd, const char* name) { return link_target(dir_fd, name); }

}  // namespace system_info_core::detail
