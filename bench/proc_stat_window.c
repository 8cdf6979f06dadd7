/* The floor of a processor-load call: read /proc/stat, sleep 200 ms, read it
 * again. Prints the milliseconds each of N such windows took, one a line, for
 * bench/run.js (section "cpu") to set beside getCpuInfo. The timer slack is
 * 1 ns, as the add-on's sleeps use. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static void read_proc_stat(void) {
    static char buffer[65536];
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("/proc/stat");
        exit(1);
    }
    while (read(fd, buffer, sizeof buffer) > 0) {}
    close(fd);
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    int windows = argc > 1 ? atoi(argv[1]) : 5;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (int i = 0; i < windows; ++i) {
        double start = now_ms();
        read_proc_stat();
        struct timespec wait = {0, 200 * 1000 * 1000};
        while (nanosleep(&wait, &wait) != 0) {}
        read_proc_stat();
        printf("%.4f\n", now_ms() - start);
    }
    return 0;
}
