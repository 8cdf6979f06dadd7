// Linked into the prebuilt add-ons only, so that they load on glibc 2.28 (the
// oldest glibc Node.js 18 supports) although they are built against a newer
// one. The statically linked libstdc++ and libgcc, and a few calls of ours,
// refer to symbols that newer glibc versions added or re-versioned; each is
// defined here, hidden, on top of an interface glibc 2.28 already has.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#define SI_HIDDEN __attribute__((visibility("hidden")))

#if defined(__x86_64__)
#define SI_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define SI_GLIBC_BASE "GLIBC_2.17"
#else
#error "no glibc base version known for this architecture"
#endif

extern "C" {

// glibc 2.32 added this flag for libstdc++'s reference counts. Always 0 (a
// process that may have threads): atomic updates, correct in every process.
SI_HIDDEN char __libc_single_threaded = 0;

// glibc 2.33 turned the stat family from wrappers of __xstat into symbols of
// their own. On x86-64 and arm64 the kernel's struct stat is glibc's.
SI_HIDDEN int stat(const char* path, struct stat* buf) {
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, buf, 0));
}
SI_HIDDEN int lstat(const char* path, struct stat* buf) {
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW));
}
SI_HIDDEN int fstat(int fd, struct stat* buf) { return static_cast<int>(syscall(SYS_fstat, fd, buf)); }
SI_HIDDEN int fstatat(int dir_fd, const char* path, struct stat* buf, int flags) {
    return static_cast<int>(syscall(SYS_newfstatat, dir_fd, path, buf, flags));
}

// glibc 2.34 moved the pthread functions into libc under a new version; the
// old version stays (in libpthread before 2.34, which node loads). libgcc's
// unwinder refers to these two.
int si_pthread_once_base(pthread_once_t*, void (*)());
int si_pthread_key_create_base(pthread_key_t*, void (*)(void*));
__asm__(".symver si_pthread_once_base, pthread_once@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_key_create_base, __pthread_key_create@" SI_GLIBC_BASE);
SI_HIDDEN int pthread_once(pthread_once_t* once, void (*init)()) { return si_pthread_once_base(once, init); }
SI_HIDDEN int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return si_pthread_key_create_base(key, destructor);
}

// The same for the thread calls of std::thread and thread-local keys, which
// the promises module's reader threads use (pthread_sigmask moved in 2.32).
int si_pthread_create_base(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int si_pthread_join_base(pthread_t, void**);
int si_pthread_detach_base(pthread_t);
int si_pthread_sigmask_base(int, const sigset_t*, sigset_t*);
int si_pthread_key_create2_base(pthread_key_t*, void (*)(void*));
int si_pthread_key_delete_base(pthread_key_t);
int si_pthread_setspecific_base(pthread_key_t, const void*);
void* si_pthread_getspecific_base(pthread_key_t);
__asm__(".symver si_pthread_create_base, pthread_create@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_join_base, pthread_join@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_detach_base, pthread_detach@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_sigmask_base, pthread_sigmask@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_key_create2_base, pthread_key_create@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_key_delete_base, pthread_key_delete@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_setspecific_base, pthread_setspecific@" SI_GLIBC_BASE);
__asm__(".symver si_pthread_getspecific_base, pthread_getspecific@" SI_GLIBC_BASE);
SI_HIDDEN int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    return si_pthread_create_base(thread, attr, start, arg);
}
SI_HIDDEN int pthread_join(pthread_t thread, void** result) { return si_pthread_join_base(thread, result); }
SI_HIDDEN int pthread_detach(pthread_t thread) { return si_pthread_detach_base(thread); }
SI_HIDDEN int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    return si_pthread_sigmask_base(how, set, old);
}
SI_HIDDEN int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return si_pthread_key_create2_base(key, destructor);
}
SI_HIDDEN int pthread_key_delete(pthread_key_t key) { return si_pthread_key_delete_base(key); }
SI_HIDDEN int pthread_setspecific(pthread_key_t key, const void* value) {
    return si_pthread_setspecific_base(key, value);
}
SI_HIDDEN void* pthread_getspecific(pthread_key_t key) { return si_pthread_getspecific_base(key); }

// pthread_setname_np is 2.12 on x86-64 and 2.17 (the first) on arm64.
#if defined(__x86_64__)
#define SI_GLIBC_SETNAME "GLIBC_2.12"
#else
#define SI_GLIBC_SETNAME SI_GLIBC_BASE
#endif
int si_pthread_setname_np_base(pthread_t, const char*);
int si_pthread_attr_setstacksize_base(pthread_attr_t*, size_t);
__asm__(".symver si_pthread_setname_np_base, pthread_setname_np@" SI_GLIBC_SETNAME);
__asm__(".symver si_pthread_attr_setstacksize_base, pthread_attr_setstacksize@" SI_GLIBC_BASE);
SI_HIDDEN int pthread_setname_np(pthread_t thread, const char* name) {
    return si_pthread_setname_np_base(thread, name);
}
SI_HIDDEN int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
    return si_pthread_attr_setstacksize_base(attr, size);
}

// glibc 2.30's wait against a chosen clock, which libstdc++'s
// condition_variable uses for steady-clock deadlines: a condition variable
// of ours keeps the default clock (CLOCK_REALTIME), so the deadline is moved
// onto it, as libstdc++ itself does where the call is missing.
SI_HIDDEN int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                     const struct timespec* deadline) {
    if (clock == CLOCK_REALTIME) return pthread_cond_timedwait(cond, mutex, deadline);
    timespec now_clock{}, now_real{};
    if (clock_gettime(clock, &now_clock) != 0 || clock_gettime(CLOCK_REALTIME, &now_real) != 0) return EINVAL;
    long long left = (deadline->tv_sec - now_clock.tv_sec) * 1000000000LL + (deadline->tv_nsec - now_clock.tv_nsec);
    if (left < 0) left = 0;
    long long real = now_real.tv_sec * 1000000000LL + now_real.tv_nsec + left;
    timespec on_real{};
    on_real.tv_sec = static_cast<time_t>(real / 1000000000LL);
    on_real.tv_nsec = static_cast<long>(real % 1000000000LL);
    return pthread_cond_timedwait(cond, mutex, &on_real);
}

// glibc 2.36's arc4random, which libstdc++'s random_device may use; it fails
// the way random_device reports failure, by throwing.
SI_HIDDEN uint32_t arc4random() {
    uint32_t value;
    int rc;
    do {
        rc = getentropy(&value, sizeof value);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw std::runtime_error("random_device: getentropy failed");
    return value;
}

// glibc 2.35's _dl_find_object, which libgcc's unwinder calls to find the
// unwind table of the object holding an address; the same answer from
// dl_iterate_phdr, as unwinders found it before.
namespace {
struct FindObject {
    std::uintptr_t pc;
    dl_find_object* out;
    bool found;
};

int find_object(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<FindObject*>(data);
    bool holds = false;
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    const void* eh_frame = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD) {
            if (search->pc >= from && search->pc < from + ph.p_memsz) holds = true;
            if (from < start) start = from;
            if (from + ph.p_memsz > end) end = from + ph.p_memsz;
        } else if (ph.p_type == PT_GNU_EH_FRAME) {
            eh_frame = reinterpret_cast<const void*>(from);
        }
    }
    if (!holds) return 0;
    search->out->dlfo_flags = 0;
    search->out->dlfo_map_start = reinterpret_cast<void*>(start);
    search->out->dlfo_map_end = reinterpret_cast<void*>(end);
    search->out->dlfo_link_map = nullptr;
    search->out->dlfo_eh_frame = const_cast<void*>(eh_frame);
    search->found = true;
    return 1;
}
}  // namespace

SI_HIDDEN int _dl_find_object(void* pc, dl_find_object* result) {
    FindObject search{reinterpret_cast<std::uintptr_t>(pc), result, false};
    dl_iterate_phdr(find_object, &search);
    return search.found ? 0 : -1;
}

}  // extern "C"
