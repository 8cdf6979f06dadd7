/* The floors of the host and process calls: the reads each job needs for the
 * same figures, done in plain C with no parsing beyond what decides the next
 * read. bench/run.js (section "floors") times each beside the add-on, in
 * turns.
 *
 *   floors host CALLS                 uname, os-release, the clocks, /etc/localtime
 *   floors current PID CALLS          PID's subtree: stat, statm, exe, the task
 *                                     listing and every thread's children file
 *   floors table CALLS                every /proc/PID: stat, statm, exe
 *   floors disk CALLS [MOUNT...]      every /proc/PID's io, twice; mountinfo and
 *                                     statvfs of each MOUNT
 *   floors current-stat PID CALLS     the walk with stat alone beside the children
 *   floors table-stat CALLS           every /proc/PID: stat, and exe where stat's
 *                                     vsize shows an address space
 * The last two leave out statm, whose resident set the call reports: stat's
 * rss field is the kernel's per-processor approximation of it, off by pages
 * on kernels whose statm sums the counters (6.18 here).
 *
 * Prints the median milliseconds of CALLS calls. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

static char buffer[1 << 16];
static volatile unsigned long sink;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Reads a file to its end relative to `dir`; its length, or -1. */
static long read_at(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long total = 0, got;
    while ((got = read(fd, buffer + total, sizeof buffer - 1 - (size_t)total)) > 0) total += got;
    close(fd);
    buffer[total] = '\0';
    return total;
}

/* One read: a process's stat, statm and io come whole in the first, which
 * ends in their last newline. */
static long read_once_at(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    buffer[got > 0 ? got : 0] = '\0';
    return got;
}

static void boot_and_total(void) {
    struct timespec real, boot;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    struct sysinfo figures;
    sysinfo(&figures);
    sink += (unsigned long)(real.tv_sec - boot.tv_sec) + figures.totalram;
}

static void host(void) {
    struct utsname names;
    uname(&names);
    sink += (unsigned long)read_at(AT_FDCWD, "/etc/os-release");
    struct timespec real, boot;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    char target[4096];
    sink += (unsigned long)readlink("/etc/localtime", target, sizeof target) + (unsigned long)names.nodename[0];
}

static int stat_only;

/* stat's vsize (field 23) is 0 for a process without an address space. */
static int stat_shows_address_space(void) {
    char* field = strrchr(buffer, ')');
    for (int i = 2; field != NULL && i < 23; ++i) field = strchr(field + 1, ' ');
    return field != NULL && field[1] != '0';
}

/* stat, statm and, for a process with an address space, its exe link. */
static void one_process(int proc, const char* pid) {
    if (stat_only) {
        char path[320], target[4096];
        snprintf(path, sizeof path, "%s/stat", pid);
        if (read_once_at(proc, path) > 0 && stat_shows_address_space()) {
            snprintf(path, sizeof path, "%s/exe", pid);
            sink += (unsigned long)readlinkat(proc, path, target, sizeof target);
        }
        return;
    }
    char path[320], target[4096];
    snprintf(path, sizeof path, "%s/stat", pid);
    sink += (unsigned long)read_once_at(proc, path);
    snprintf(path, sizeof path, "%s/statm", pid);
    if (read_once_at(proc, path) > 0 && buffer[0] != '0') {
        snprintf(path, sizeof path, "%s/exe", pid);
        sink += (unsigned long)readlinkat(proc, path, target, sizeof target);
    }
}

static void walk(int proc, const char* pid) {
    char path[320];
    one_process(proc, pid);
    snprintf(path, sizeof path, "%s/task", pid);
    int fd = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* task = fdopendir(fd);
    char children[4096] = "";
    struct dirent* item;
    while ((item = readdir(task)) != NULL) {
        if (item->d_name[0] == '.') continue;
        snprintf(path, sizeof path, "%s/task/%s/children", pid, item->d_name);
        if (read_at(proc, path) > 0) strncat(children, buffer, sizeof children - strlen(children) - 1);
    }
    closedir(task);
    /* The ids first: the recursion reuses the buffer. */
    unsigned ids[512];
    int count = 0;
    for (char* id = strtok(children, " \n"); id != NULL && count < 512; id = strtok(NULL, " \n")) {
        ids[count++] = (unsigned)strtoul(id, NULL, 10);
    }
    for (int i = 0; i < count; ++i) {
        char child[24];
        snprintf(child, sizeof child, "%u", ids[i]);
        walk(proc, child);
    }
}

static void current(const char* pid) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    boot_and_total();
    walk(proc, pid);
    close(proc);
}

static void table(void) {
    boot_and_total();
    DIR* dir = opendir("/proc");
    int proc = dirfd(dir);
    struct dirent* item;
    while ((item = readdir(dir)) != NULL) {
        if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
        one_process(proc, item->d_name);
    }
    closedir(dir);
}

static void disk(int mounts, char** points) {
    for (int pass = 0; pass < 2; ++pass) {
        DIR* dir = opendir("/proc");
        int proc = dirfd(dir);
        struct dirent* item;
        char path[320];
        while ((item = readdir(dir)) != NULL) {
            if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
            snprintf(path, sizeof path, "%s/io", item->d_name);
            sink += (unsigned long)read_once_at(proc, path);
        }
        closedir(dir);
    }
    sink += (unsigned long)read_at(AT_FDCWD, "/proc/self/mountinfo");
    for (int i = 0; i < mounts; ++i) {
        struct statvfs space;
        if (statvfs(points[i], &space) == 0) sink += space.f_blocks;
    }
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: floors host|table|table-stat|current PID|current-stat PID|disk CALLS [MOUNT...]\n");
        return 2;
    }
    const char* job = argv[1];
    if (strcmp(job, "current-stat") == 0 || strcmp(job, "table-stat") == 0) {
        stat_only = 1;
        job = job[0] == 'c' ? "current" : "table";
    }
    int at = 2;
    const char* pid = NULL;
    if (strcmp(job, "current") == 0) pid = argv[at++];
    int calls = atoi(argv[at++]);
    if (calls <= 0) return 2;
    double* times = calloc((size_t)calls, sizeof *times);
    for (int i = -2; i < calls; ++i) {
        double start = now_ms();
        if (strcmp(job, "host") == 0)
            host();
        else if (strcmp(job, "current") == 0)
            current(pid);
        else if (strcmp(job, "table") == 0)
            table();
        else if (strcmp(job, "disk") == 0)
            disk(argc - at, argv + at);
        else
            return 2;
        if (i >= 0) times[i] = now_ms() - start;
    }
    qsort(times, (size_t)calls, sizeof *times, by_value);
    printf("%.6f\n", times[calls / 2]);
    return 0;
}
