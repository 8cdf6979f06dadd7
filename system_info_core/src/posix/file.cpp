#include "posix/file.hpp"

#include "common/sysfs_number.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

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

namespace {

// The directory of the files opened last on this thread, in a
// DirectoryReuse scope.
struct ReusedDirectory {
    unsigned scopes = 0;
    std::string root;    // with a trailing slash; empty: no reuse
    std::string path;    // the directory the descriptor stands for
    int fd = -1;         // O_PATH, or -1 until a second file of `path` is asked
    std::string asked;   // the directory of the file asked last

    void close_fd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        path.clear();
    }
};

thread_local ReusedDirectory reused;

// The directory to open `name` (a full path) relative to, with the name
// within it put in `base`; AT_FDCWD to open it as it is.
int reused_directory(const char* name, const char*& base) {
    if (reused.scopes == 0 || reused.root.empty() ||
        std::strncmp(name, reused.root.c_str(), reused.root.size()) != 0) {
        return AT_FDCWD;
    }
    const char* slash = std::strrchr(name, '/');
    const char* last = slash + 1;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) return AT_FDCWD;
    std::string_view dir(name, static_cast<std::size_t>(slash == name ? 1 : slash - name));
    if (reused.fd >= 0 && dir == reused.path) {
        base = last;
        return reused.fd;
    }
    if (dir != reused.asked) {
        reused.asked.assign(dir.data(), dir.size());
        return AT_FDCWD;
    }
    // The second file of this directory in a row: keep the directory.
    reused.close_fd();
    int fd = openat_retrying(AT_FDCWD, reused.asked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return AT_FDCWD;
    reused.fd = fd;
    reused.path = reused.asked;
    base = last;
    return fd;
}

}  // namespace

DirectoryReuse::DirectoryReuse(const std::string& root) {
    if (reused.scopes++ != 0) return;
    reused.root = root;
    while (reused.root.size() > 1 && reused.root.back() == '/') reused.root.pop_back();
    // Only a full path names the same directory on every open.
    if (reused.root.empty() || reused.root.front() != '/') {
        reused.root.clear();
        return;
    }
    if (reused.root != "/") reused.root += '/';
}

DirectoryReuse::~DirectoryReuse() {
    if (--reused.scopes != 0) return;
    reused.close_fd();
    reused.asked.clear();
    reused.root.clear();
}

int open_regular_at(int dir_fd, const char* name, int flags) {
    if (dir_fd == AT_FDCWD) {
        const char* base = name;
        dir_fd = reused_directory(name, base);
        name = base;
    }
    UniqueFd fd(openat_retrying(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags));
    if (!fd.valid()) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    // The flag stays: reads of a regular file do not heed it, but for a
    // FUSE server, which is told of it and may refuse a read that would
    // wait (see retry_blocking).
    return fd.release();
}

bool retry_blocking(int fd) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) {
        errno = EAGAIN;
        return false;
    }
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    return true;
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
            if (errno == EINTR || retry_blocking(fd)) continue;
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
            if (errno == EINTR || retry_blocking(fd)) continue;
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
