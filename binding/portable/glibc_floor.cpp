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
#include <sys/stat.h>
#include <sys/syscall.h>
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
