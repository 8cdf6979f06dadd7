/* Runs a program under a seccomp filter that refuses the statfs calls with a
 * chosen errno, as a container runtime's profile may, or with --netlink
 * first the netlink sockets, as systemd's RestrictAddressFamilies does:
 *
 *   seccomp_refuse [--netlink] ERRNO program [args...]
 *
 * ERRNO is EPERM, ENOSYS, EAFNOSUPPORT or a number. Used by
 * binding/test/faults.test.js and collector_faults.test.js. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#endif

int main(int argc, char** argv) {
    int netlink = argc > 1 && strcmp(argv[1], "--netlink") == 0;
    if (netlink) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [--netlink] ERRNO program [args...]\n", argv[0]);
        return 2;
    }
    int error = strcmp(argv[1], "EPERM") == 0          ? EPERM
                : strcmp(argv[1], "ENOSYS") == 0       ? ENOSYS
                : strcmp(argv[1], "EAFNOSUPPORT") == 0 ? EAFNOSUPPORT
                                                       : atoi(argv[1]);
    if (error <= 0 || error > 4095) {
        fprintf(stderr, "%s: bad errno %s\n", argv[0], argv[1]);
        return 2;
    }
    struct sock_filter filter[] = {
#ifdef NATIVE_ARCH
        /* Another architecture's calls are let through. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statfs, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fstatfs, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_filter netlink_filter[] = {
#ifdef NATIVE_ARCH
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        /* The family, the low word of the first argument (little-endian). */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (netlink) {
        program.len = (unsigned short)(sizeof netlink_filter / sizeof netlink_filter[0]);
        program.filter = netlink_filter;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("seccomp");
        return 1;
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
