/* An LD_PRELOAD library that makes the C library calls the readers use fail on
 * demand, so that tests can show how each fault is reported. Configured by
 * environment variables read once, at the first intercepted call:
 *
 *   FAULT_CALLS    comma list of calls to fail: open (open, openat and their
 *                  64-bit and fortified forms), read, readdir, opendir,
 *                  readlink, statvfs, getifaddrs, socket, sendto, recvmsg
 *   FAULT_PATHS    comma list of fnmatch patterns ('*' also matches '/') that
 *                  the call's path must match (getifaddrs and the socket calls
 *                  have none); a read or
 *                  readdir is matched by the path of its descriptor
 *   FAULT_ERRNO    the errno to fail with: a name (EIO, ENOMEM, EINTR, EMFILE,
 *                  ENFILE, EACCES, ENOENT) or a number
 *   FAULT_SKIP     matching calls let through before the first failure (0);
 *                  for readdir, entries returned before the failure
 *   FAULT_TIMES    failures before calls are let through again (0: no end)
 *   FAULT_EVERY    of the matching calls, one in this many fails (1: all);
 *                  2 with EINTR shows that every call is retried
 *   FAULT_READ_CAP reads of descriptors whose path matches FAULT_CAP_PATHS
 *                  (default: FAULT_PATHS) return at most this many bytes
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum {
    CALL_OPEN = 1,
    CALL_READ = 2,
    CALL_READDIR = 4,
    CALL_OPENDIR = 8,
    CALL_READLINK = 16,
    CALL_STATVFS = 32,
    CALL_GETIFADDRS = 64,
    CALL_SOCKET = 128,
    CALL_SENDTO = 256,
    CALL_RECVMSG = 512
};
/* Calls that name no path. */
enum { PATHLESS = CALL_GETIFADDRS | CALL_SOCKET | CALL_SENDTO | CALL_RECVMSG };

static pthread_once_t once = PTHREAD_ONCE_INIT;
static unsigned calls;
static char paths[4096];
static char cap_paths[4096];
static int fail_errno = EIO;
static long skip_count;
static long times_count;
static long every = 1;
static long read_cap;
static long matched;
static long failed;

static long env_number(const char* name, long fallback) {
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : fallback;
}

static int errno_named(const char* text) {
    static const struct {
        const char* name;
        int value;
    } names[] = {
        {"EIO", EIO},       {"ENOMEM", ENOMEM}, {"EINTR", EINTR}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
        {"EACCES", EACCES}, {"ENOENT", ENOENT}, {"EPERM", EPERM}, {"EAGAIN", EAGAIN}, {"ENODATA", ENODATA},
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strcmp(text, names[i].name) == 0) return names[i].value;
    }
    return (int)strtol(text, NULL, 10);
}

static void configure(void) {
    const char* list = getenv("FAULT_CALLS");
    static const struct {
        const char* name;
        unsigned bit;
    } kinds[] = {
        {"open", CALL_OPEN},
        {"read", CALL_READ},
        {"readdir", CALL_READDIR},
        {"opendir", CALL_OPENDIR},
        {"readlink", CALL_READLINK},
        {"statvfs", CALL_STATVFS},
        {"getifaddrs", CALL_GETIFADDRS},
        {"socket", CALL_SOCKET},
        {"sendto", CALL_SENDTO},
        {"recvmsg", CALL_RECVMSG},
    };
    if (list != NULL) {
        char copy[256];
        snprintf(copy, sizeof copy, "%s", list);
        char* save = NULL;
        for (char* word = strtok_r(copy, ",", &save); word != NULL; word = strtok_r(NULL, ",", &save)) {
            for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
                if (strcmp(word, kinds[i].name) == 0) calls |= kinds[i].bit;
            }
        }
    }
    const char* p = getenv("FAULT_PATHS");
    snprintf(paths, sizeof paths, "%s", p != NULL ? p : "");
    const char* c = getenv("FAULT_CAP_PATHS");
    snprintf(cap_paths, sizeof cap_paths, "%s", c != NULL ? c : paths);
    const char* e = getenv("FAULT_ERRNO");
    if (e != NULL && *e != '\0') fail_errno = errno_named(e);
    skip_count = env_number("FAULT_SKIP", 0);
    times_count = env_number("FAULT_TIMES", 0);
    every = env_number("FAULT_EVERY", 1);
    if (every < 1) every = 1;
    read_cap = env_number("FAULT_READ_CAP", 0);
}

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

static int matches(const char* patterns, const char* path) {
    if (path == NULL || *patterns == '\0') return 0;
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", patterns);
    char* save = NULL;
    for (char* pattern = strtok_r(copy, ",", &save); pattern != NULL; pattern = strtok_r(NULL, ",", &save)) {
        if (fnmatch(pattern, path, 0) == 0) return 1;
    }
    return 0;
}

/* The path behind a descriptor, read with the raw system call so that this
 * library never intercepts itself. */
static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n < 0) return 0;
    out[n] = '\0';
    return 1;
}

/* `name` relative to `dir_fd` as an absolute path where it can be told. */
static const char* full_path(int dir_fd, const char* name, char* out, size_t size) {
    if (name == NULL || name[0] == '/' || dir_fd == AT_FDCWD) return name;
    char dir[PATH_MAX];
    if (!fd_path(dir_fd, dir, sizeof dir)) return name;
    /* A path too long to compose is matched as given. */
    int n = snprintf(out, size, "%s/%s", dir, name);
    return n > 0 && (size_t)n < size ? out : name;
}

/* Decides one matching call: 1 when it is to fail. */
static int take_fault(void) {
    long n = __atomic_fetch_add(&matched, 1, __ATOMIC_SEQ_CST);
    if (n < skip_count) return 0;
    if ((n - skip_count) % every != 0) return 0;
    if (times_count > 0 && __atomic_fetch_add(&failed, 1, __ATOMIC_SEQ_CST) >= times_count) return 0;
    return 1;
}

static int should_fail(unsigned kind, const char* path) {
    pthread_once(&once, configure);
    if ((calls & kind) == 0) return 0;
    if ((kind & PATHLESS) == 0 && !matches(paths, path)) return 0;
    return take_fault();
}

static int should_fail_fd(unsigned kind, int fd) {
    pthread_once(&once, configure);
    if ((calls & kind) == 0) return 0;
    char path[PATH_MAX];
    return fd_path(fd, path, sizeof path) && should_fail(kind, path);
}

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static int mode_needed(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* Every open form comes here; `at` tells whether the real one takes a
 * directory descriptor. */
static int open_common(const char* real_name, int at, int dir_fd, const char* path, int flags, mode_t mode) {
    char buffer[PATH_MAX];
    if (should_fail(CALL_OPEN, full_path(dir_fd, path, buffer, sizeof buffer))) {
        errno = fail_errno;
        return -1;
    }
    void* next = real(real_name);
    return at ? ((openat_fn)next)(dir_fd, path, flags, mode) : ((open_fn)next)(path, flags, mode);
}

#define MODE_ARGUMENT(flags, mode)   \
    mode_t mode = 0;                 \
    if (mode_needed(flags)) {        \
        va_list args;                \
        va_start(args, flags);       \
        mode = va_arg(args, mode_t); \
        va_end(args);                \
    }

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return open_common("open", 0, AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return open_common("open64", 0, AT_FDCWD, path, flags, mode);
}
int openat(int dir_fd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return open_common("openat", 1, dir_fd, path, flags, mode);
}
int openat64(int dir_fd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, mode)
    return open_common("openat64", 1, dir_fd, path, flags, mode);
}
/* The fortified forms (_FORTIFY_SOURCE) take no mode; the plain ones do
 * the same work. */
int __open_2(const char* path, int flags) { return open_common("open", 0, AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common("open64", 0, AT_FDCWD, path, flags, 0); }
int __openat_2(int dir_fd, const char* path, int flags) { return open_common("openat", 1, dir_fd, path, flags, 0); }
int __openat64_2(int dir_fd, const char* path, int flags) { return open_common("openat64", 1, dir_fd, path, flags, 0); }

static size_t capped(int fd, size_t count) {
    pthread_once(&once, configure);
    if (read_cap <= 0 || count <= (size_t)read_cap) return count;
    char path[PATH_MAX];
    if (!fd_path(fd, path, sizeof path) || !matches(cap_paths, path)) return count;
    return (size_t)read_cap;
}

ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*next)(int, void*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t))real("read");
    if (should_fail_fd(CALL_READ, fd)) {
        errno = fail_errno;
        return -1;
    }
    return next(fd, buffer, capped(fd, count));
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
    (void)buffer_size;
    return read(fd, buffer, count);
}

DIR* opendir(const char* path) {
    if (should_fail(CALL_OPENDIR, path)) {
        errno = fail_errno;
        return NULL;
    }
    static DIR* (*next)(const char*);
    if (next == NULL) next = (DIR * (*)(const char*)) real("opendir");
    return next(path);
}

/* A readdir that fails half-way: FAULT_SKIP entries come through, then the
 * stream reports the error. */
#define READDIR_HOOK(name, entry_type)                                 \
    entry_type* name(DIR* dir) {                                       \
        if (should_fail_fd(CALL_READDIR, dirfd(dir))) {                \
            errno = fail_errno;                                        \
            return NULL;                                               \
        }                                                              \
        static entry_type* (*next)(DIR*);                              \
        if (next == NULL) next = (entry_type * (*)(DIR*)) real(#name); \
        return next(dir);                                              \
    }
READDIR_HOOK(readdir, struct dirent)
READDIR_HOOK(readdir64, struct dirent64)

ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (should_fail(CALL_READLINK, path)) {
        errno = fail_errno;
        return -1;
    }
    static ssize_t (*next)(const char*, char*, size_t);
    if (next == NULL) next = (ssize_t(*)(const char*, char*, size_t))real("readlink");
    return next(path, buffer, size);
}

ssize_t readlinkat(int dir_fd, const char* path, char* buffer, size_t size) {
    char full[PATH_MAX];
    if (should_fail(CALL_READLINK, full_path(dir_fd, path, full, sizeof full))) {
        errno = fail_errno;
        return -1;
    }
    static ssize_t (*next)(int, const char*, char*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, const char*, char*, size_t))real("readlinkat");
    return next(dir_fd, path, buffer, size);
}

ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t buffer_size) {
    (void)buffer_size;
    return readlink(path, buffer, size);
}

ssize_t __readlinkat_chk(int dir_fd, const char* path, char* buffer, size_t size, size_t buffer_size) {
    (void)buffer_size;
    return readlinkat(dir_fd, path, buffer, size);
}

#define STATVFS_HOOK(name, type)                                                  \
    int name(const char* path, struct type* out) {                                \
        if (should_fail(CALL_STATVFS, path)) {                                    \
            errno = fail_errno;                                                   \
            return -1;                                                            \
        }                                                                         \
        static int (*next)(const char*, struct type*);                            \
        if (next == NULL) next = (int (*)(const char*, struct type*))real(#name); \
        return next(path, out);                                                   \
    }
STATVFS_HOOK(statvfs, statvfs)
STATVFS_HOOK(statvfs64, statvfs64)

int getifaddrs(struct ifaddrs** out) {
    if (should_fail(CALL_GETIFADDRS, NULL)) {
        errno = fail_errno;
        return -1;
    }
    static int (*next)(struct ifaddrs**);
    if (next == NULL) next = (int (*)(struct ifaddrs**))real("getifaddrs");
    return next(out);
}

int socket(int domain, int type, int protocol) {
    if (should_fail(CALL_SOCKET, NULL)) {
        errno = fail_errno;
        return -1;
    }
    static int (*next)(int, int, int);
    if (next == NULL) next = (int (*)(int, int, int))real("socket");
    return next(domain, type, protocol);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const struct sockaddr* to, socklen_t to_size) {
    if (should_fail(CALL_SENDTO, NULL)) {
        errno = fail_errno;
        return -1;
    }
    static ssize_t (*next)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    if (next == NULL)
        next = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))real("sendto");
    return next(fd, buffer, size, flags, to, to_size);
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    if (should_fail(CALL_RECVMSG, NULL)) {
        errno = fail_errno;
        return -1;
    }
    static ssize_t (*next)(int, struct msghdr*, int);
    if (next == NULL) next = (ssize_t(*)(int, struct msghdr*, int))real("recvmsg");
    return next(fd, message, flags);
}
